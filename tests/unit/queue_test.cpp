// The generic queue on integer elements that live in the test, with a disposer
// and a comparator that record every call; every heap block a test obtains must
// be released by its end.
#include "queue/queue.h"

#include <gtest/gtest.h>

#include "tests/unit/heap_check.h"
#include "tests/unit/trace.h"

#include <ostream>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// File-level, with compared and calls, because the callbacks receive elements and no context;
// SetUp empties all three before each test of the fixture.
std::vector<int> disposed;
std::vector<int> compared; // the queued element of each comparator call
std::string calls;         // every callback call in order: "c<queued> d<element> ..."

int value(const void *element) { return *static_cast<const int *>(element); }

void note(char callback, const void *element)
{
    if (!calls.empty())
        calls += ' ';
    calls += callback;
    calls += std::to_string(value(element));
}

// Records and does not free: the ints belong to the fixture's pool.
void record_dispose(void *element)
{
    trace_dispose(element);
    disposed.push_back(value(element));
    note('d', element);
}

int32_t record_compare(const void *queued, const void *other)
{
    trace_compare(queued, other);
    compared.push_back(value(queued));
    note('c', queued);
    // Yields 1, 0 or -1 without the overflow that subtracting two ints could bring: 3 against 5 is
    // 0 - 1 = -1.
    return (value(queued) > value(other)) - (value(queued) < value(other));
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        disposed.clear();
        compared.clear();
        calls.clear();
        // Comes before queue_create, so that the queue's own block falls within the check as well.
        heap_check_start();
        queue = queue_create();
        ASSERT_NE(queue, nullptr);
        queue_set_dispose(queue, record_dispose);
        queue_set_compare(queue, record_compare);
    }
    void TearDown() override
    {
        // Order matters: queue_clear gives up the nodes and hands the remaining elements to the
        // disposer, free returns the queue itself, and only then can the heap check find
        // everything returned.
        queue_clear(queue);
        std::free(queue);
        heap_check_end();
    }

    // Elements are slots of this pool, so they stay put however the queue moves.
    int *element(int v)
    {
        // The pool owns the int. The queue must not drop one of these without a disposer, as it
        // would pass memory from new to free().
        pool.push_back(new int(v));
        return pool.back();
    }
    void push(std::initializer_list<int> values)
    {
        for (int v : values)
            ASSERT_EQ(queue_push(queue, element(v)), 1);
    }
    void insert(std::initializer_list<int> values)
    {
        for (int v : values)
            ASSERT_EQ(queue_insert(queue, element(v)), 1);
    }
    std::vector<int> contents() const { return contents_of(queue); }
    // A queue read from head to tail, checked against its count and tail.
    static std::vector<int> contents_of(queue_t *queue)
    {
        std::vector<int> values;
        std::vector<const void *> elements;
        // Stays null when there is no node, so an empty queue must have a null tail to pass the
        // comparison below.
        const queue_node_t *last = nullptr;
        for (const queue_node_t *node = queue->head; node != nullptr; node = node->next) {
            values.push_back(value(node->element));
            elements.push_back(node->element);
            last = node;
        }
        trace_record(elements, queue->tail == last);
        EXPECT_EQ(queue->tail, last);
        EXPECT_EQ(queue_size(queue), static_cast<int32_t>(values.size()));
        return values;
    }
    // Runs after TearDown, whose queue_clear still reads the ints through record_dispose, so they
    // must not be deleted earlier.
    ~QueueTest() override
    {
        for (int *p : pool)
            delete p;
    }

    queue_t *queue = nullptr;
    std::vector<int *> pool;
};

using values = std::vector<int>;

TEST_F(QueueTest, NewQueueIsEmpty)
{
    EXPECT_EQ(queue_size(queue), 0);
    EXPECT_EQ(queue_pop(queue), nullptr);
    EXPECT_EQ(queue_get(queue, 0), nullptr);
    int probe = 1;
    EXPECT_EQ(queue_erase(queue, &probe), 0);
    EXPECT_EQ(contents(), values{});
    EXPECT_EQ(queue->head, nullptr);
    EXPECT_EQ(queue->tail, nullptr);
}

TEST_F(QueueTest, PopHandsBackTheSamePointerWithoutDisposing)
{
    int *first = element(7);
    ASSERT_EQ(queue_push(queue, first), 1);
    EXPECT_EQ(queue_pop(queue), first);
    EXPECT_TRUE(disposed.empty());
    EXPECT_EQ(contents(), values{});
    // Pushing after the pop that emptied the queue shows that the pop reset the tail too; a stale
    // tail would lose these elements from head's chain.
    push({1, 2});
    EXPECT_EQ(contents(), (values{1, 2}));
}

TEST_F(QueueTest, PushesKeepArrivalOrderAndNeverCompare)
{
    push({3, 1, 2});
    EXPECT_EQ(contents(), (values{3, 1, 2}));
    EXPECT_TRUE(compared.empty());
    EXPECT_EQ(value(queue_pop(queue)), 3);
    EXPECT_EQ(value(queue_pop(queue)), 1);
    EXPECT_EQ(contents(), (values{2}));
}

TEST_F(QueueTest, NullElementIsRefusedWithoutComparing)
{
    EXPECT_EQ(queue_push(queue, nullptr), 0);
    EXPECT_EQ(queue_insert(queue, nullptr), 0);
    // The refusals above met an empty queue; the one below meets a queue where insert would
    // normally compare, and compared must still be empty.
    push({1});
    EXPECT_EQ(queue_insert(queue, nullptr), 0);
    EXPECT_TRUE(compared.empty());
    EXPECT_EQ(contents(), (values{1}));
}

TEST_F(QueueTest, InsertWithoutComparatorOnlyIntoAnEmptyQueue)
{
    // Takes away the comparator that SetUp set. The first insert has nothing to be compared with
    // and succeeds; the second cannot be placed and is refused, its int staying in the pool.
    queue_set_compare(queue, nullptr);
    EXPECT_EQ(queue_insert(queue, element(1)), 1);
    EXPECT_EQ(queue_insert(queue, element(2)), 0);
    EXPECT_EQ(contents(), (values{1}));
}

TEST_F(QueueTest, InsertsKeepNonIncreasingOrderNewestEqualFirst)
{
    int *first_three = element(3);
    insert({5});
    ASSERT_EQ(queue_insert(queue, first_three), 1);
    // 8 goes to the head and the second 3 stops at the first 3 and lands before it, so the third
    // node is the newer 3 and the older one stays the tail.
    insert({8, 3});
    EXPECT_EQ(contents(), (values{8, 5, 3, 3}));
    EXPECT_NE(queue->head->next->next->element, first_three);
    EXPECT_EQ(queue->tail->element, first_three);
}

struct insert_case {
    values pushed;
    int inserted;
    values expected;
    values compared; // queued elements the walk looked at
};

void print_values(const values &list, std::ostream *os)
{
    *os << '{';
    for (size_t i = 0; i < list.size(); ++i)
        *os << (i == 0 ? " " : ", ") << list[i];
    *os << " }";
}

void PrintTo(const insert_case &c, std::ostream *os)
{
    print_values(c.pushed, os);
    *os << " insert " << c.inserted;
}

class InsertWalk : public QueueTest, public ::testing::WithParamInterface<insert_case> {};

// The walk ends at the first element not greater than the new one, even in an unsorted queue.
// Inserting 4 into 1, 5, 3 compares 1 alone and puts 4 at the head, although 5 comes later;
// inserting 4 into 9, 5, 3 passes 9 and 5 and stops at 3.
TEST_P(InsertWalk, StopsAtFirstElementNotGreater)
{
    const insert_case &c = GetParam();
    for (int v : c.pushed)
        ASSERT_EQ(queue_push(queue, element(v)), 1);
    ASSERT_EQ(queue_insert(queue, element(c.inserted)), 1);
    EXPECT_EQ(contents(), c.expected);
    EXPECT_EQ(compared, c.compared);
    push({99}); // the tail is kept right
    EXPECT_EQ(contents().back(), 99);
}

INSTANTIATE_TEST_SUITE_P(Cases, InsertWalk,
                         ::testing::Values(insert_case{{1, 5, 3}, 4, {4, 1, 5, 3}, {1}},
                                           insert_case{{1, 5, 3}, 0, {1, 5, 3, 0}, {1, 5, 3}},
                                           insert_case{{9, 5, 3}, 5, {9, 5, 5, 3}, {9, 5}},
                                           insert_case{{9, 5, 3}, 4, {9, 5, 4, 3}, {9, 5, 3}},
                                           insert_case{{9}, 10, {10, 9}, {9}}));

struct erase_case {
    values pushed;
    int probe;
    // 1 when anything was removed, not the number removed: the row that erases three 2s expects 1.
    int result;
    values expected;
    size_t disposed;
};

void PrintTo(const erase_case &c, std::ostream *os)
{
    print_values(c.pushed, os);
    *os << " erase " << c.probe;
}

class EraseWalk : public QueueTest, public ::testing::WithParamInterface<erase_case> {};

TEST_P(EraseWalk, ComparesEachElementOnceAndKeepsTheTail)
{
    const erase_case &c = GetParam();
    for (int v : c.pushed)
        ASSERT_EQ(queue_push(queue, element(v)), 1);
    int probe = c.probe; // a temporary: erase never releases the probe
    EXPECT_EQ(queue_erase(queue, &probe), c.result);
    // Equality with the pushed list says that each element was compared exactly once, head to
    // tail, the removed ones included.
    EXPECT_EQ(compared, c.pushed);
    EXPECT_EQ(contents(), c.expected);
    // Parentheses pick the constructor for a count and a value: erasing 2 from 2, 2, 2, 1 expects
    // three 2s. Braces would make a list of two numbers.
    EXPECT_EQ(disposed, values(c.disposed, c.probe));
    compared.clear();
    // Where the erase took the last node, as with 1 from 1, 2, 1, 2, 1, the tail has to move back
    // to the last node kept, or this push would not be reachable from head.
    push({99});
    EXPECT_EQ(contents().back(), 99);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EraseWalk,
    ::testing::Values(erase_case{{2, 2, 2, 1}, 2, 1, {1}, 3}, erase_case{{1, 2, 1, 2, 1}, 1, 1, {2, 2}, 3},
                      erase_case{{3, 1, 2}, 2, 1, {3, 1}, 1}, erase_case{{4, 4}, 4, 1, {}, 2},
                      erase_case{{3, 1, 2}, 7, 0, {3, 1, 2}, 0}, erase_case{{}, 7, 0, {}, 0}));

TEST_F(QueueTest, EraseWithoutComparatorChangesNothing)
{
    push({1, 1});
    queue_set_compare(queue, nullptr);
    int probe = 1;
    EXPECT_EQ(queue_erase(queue, &probe), 0);
    EXPECT_EQ(contents(), (values{1, 1}));
    EXPECT_TRUE(disposed.empty());
}

TEST_F(QueueTest, GetLendsByIndex)
{
    push({10, 20, 30});
    EXPECT_EQ(value(queue_get(queue, 0)), 10);
    EXPECT_EQ(value(queue_get(queue, 2)), 30);
    // Index 3 is the size and the first one out of range; the others cover one further, the two
    // extremes and a negative index next to 0.
    EXPECT_EQ(queue_get(queue, 3), nullptr);
    EXPECT_EQ(queue_get(queue, 4), nullptr);
    EXPECT_EQ(queue_get(queue, INT32_MAX), nullptr);
    EXPECT_EQ(queue_get(queue, -1), nullptr);
    EXPECT_EQ(queue_get(queue, INT32_MIN), nullptr);
    EXPECT_EQ(contents(), (values{10, 20, 30}));
}

// queue_for_each is this project's addition, which a queue under test need not have.
#ifndef QUEUE_UNDER_TEST
TEST_F(QueueTest, ForEachLendsEveryElementInOrder)
{
    push({10, 20, 30});
    std::vector<std::pair<int32_t, int>> seen;
    queue_for_each(
        queue,
        [](void *context, int32_t index, const void *e) {
            static_cast<std::vector<std::pair<int32_t, int>> *>(context)->emplace_back(index, value(e));
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int>>{{0, 10}, {1, 20}, {2, 30}}));
    EXPECT_TRUE(disposed.empty());
    // A null queue is accepted and visits nothing; FAIL() would report any call of the visitor.
    queue_for_each(
        nullptr, [](void *, int32_t, const void *) { FAIL(); }, nullptr);
}
#endif

TEST_F(QueueTest, ClearDisposesHeadToTailAndKeepsTheCallbacks)
{
    push({3, 1, 2});
    queue_clear(queue);
    EXPECT_EQ(disposed, (values{3, 1, 2}));
    EXPECT_EQ(contents(), values{});
    // The 1 enters an empty queue uncompared; the 2 must be compared with it to land in front, so
    // the comparator has survived the clear.
    insert({1, 2});
    EXPECT_EQ(contents(), (values{2, 1}));
    EXPECT_FALSE(compared.empty());
}

TEST_F(QueueTest, ReplacedDisposerTakesEffectAtOnce)
{
    push({1});
    // The pooled 1 must not be removed while no disposer is set, since it came from new. The erase
    // therefore aims at the malloc'd 2 alone, and record_dispose is back before the clear drops
    // the 1.
    queue_set_dispose(queue, nullptr); // dropped elements then go to free()
    auto *heap = static_cast<int *>(std::malloc(sizeof(int)));
    *heap = 2;
    ASSERT_EQ(queue_push(queue, heap), 1);
    int probe = 2;
    EXPECT_EQ(queue_erase(queue, &probe), 1);
    EXPECT_TRUE(disposed.empty());
    queue_set_dispose(queue, record_dispose);
    queue_clear(queue);
    EXPECT_EQ(disposed, (values{1}));
}

// The callbacks of the rules below. Their elements are heap blocks, which every
// disposer here frees, as the queue does without one.
void dispose_and_free(void *element)
{
    // Recorded first, because recording reads the int that free() gives back.
    record_dispose(element);
    std::free(element);
}

// Noted as "D", so that a row tells it from the first disposer.
void other_dispose_and_free(void *element)
{
    trace_dispose(element);
    note('D', element);
    std::free(element);
}

// record_compare's order told with other magnitudes: only the sign may count.
template <int32_t below, int32_t above> int32_t answering(const void *queued, const void *other)
{
    // answering<INT32_MIN, 2> turns -1 into INT32_MIN and 1 into 2. A queue that tested for
    // exactly 1 would then stop at 9 when inserting 6 into 9, 5, 3, where 6 belongs behind it.
    const int32_t order = record_compare(queued, other);
    return order < 0 ? below : order > 0 ? above : 0;
}

// Negation cannot overflow, as record_compare answers only -1, 0 or 1. With it, inserting 6 into
// 1, 5, 9 passes 1 and 5 and stops at 9, which gives 1, 5, 6, 9.
int32_t ascending(const void *queued, const void *other) { return -record_compare(queued, other); }

// Equal when both are even or both odd.
int32_t same_parity(const void *queued, const void *other)
{
    // Called before the parity is looked at, so that the comparison is noted in calls even when
    // the answer is 0.
    const int32_t order = record_compare(queued, other);
    return value(queued) % 2 == value(other) % 2 ? 0 : order;
}

// What a queue is given between its creation and the row's pushes.
void fresh(queue_t *) {}
void both(queue_t *queue)
{
    queue_set_dispose(queue, dispose_and_free);
    queue_set_compare(queue, record_compare);
}
void compare_only(queue_t *queue) { queue_set_compare(queue, record_compare); }
void dispose_only(queue_t *queue) { queue_set_dispose(queue, dispose_and_free); }
void compare_set_to_null(queue_t *queue)
{
    // The comparator is set first and then taken away, so a queue that ignored a null argument
    // would still have one and accept the insert that the row expects refused.
    both(queue);
    queue_set_compare(queue, nullptr);
}
void dispose_set_to_null(queue_t *queue)
{
    both(queue);
    queue_set_dispose(queue, nullptr);
}
void compare_set_again(queue_t *queue)
{
    compare_set_to_null(queue);
    queue_set_compare(queue, record_compare);
}
void compare_replaced_by_ascending(queue_t *queue)
{
    both(queue);
    queue_set_compare(queue, ascending);
}
void compare_replaced_by_parity(queue_t *queue)
{
    both(queue);
    queue_set_compare(queue, same_parity);
}
void dispose_replaced(queue_t *queue)
{
    both(queue);
    queue_set_dispose(queue, other_dispose_and_free);
}
void both_then_clear(queue_t *queue)
{
    both(queue);
    queue_clear(queue);
}
template <int32_t below, int32_t above> void answers(queue_t *queue)
{
    queue_set_dispose(queue, dispose_and_free);
    queue_set_compare(queue, answering<below, above>);
}

enum class operation { push, insert, erase, clear };

struct callback_rule {
    const char *rule;
    void (*callbacks)(queue_t *);
    values pushed;
    operation made;
    int value;  // the element or the probe (a temporary); 0: a null element
    int result; // -1 for clear, which has none
    values expected;
    // The expected text of calls for the operation alone. "c3 c2 d2 c8 d8 c5" is the parity erase
    // of 4 from 3, 2, 8, 5: the even elements go, each disposed of before the next comparison.
    const char *calls;
    // An accepted insert obtains one block, its node. A removed element gives up two, node and
    // element, so erasing three 2s from 2, 2, 1, 2 releases 6.
    size_t obtained; // heap blocks the operation obtains, and those it releases
    long released;
};

const callback_rule callback_rules[] = {
    {"a fresh queue inserts into an empty queue without a comparator",
     fresh,
     {},
     operation::insert,
     4,
     1,
     {4},
     "",
     1,
     0},
    {"a fresh queue refuses an insert into a non-empty queue, allocating nothing",
     fresh,
     {3},
     operation::insert,
     4,
     0,
     {3},
     "",
     0,
     0},
    {"a fresh queue's erase answers 0 whatever is queued",
     fresh,
     {4, 4},
     operation::erase,
     4,
     0,
     {4, 4},
     "",
     0,
     0},
    {"a fresh queue's clear frees the elements", fresh, {3, 1}, operation::clear, 0, -1, {}, "", 0, 4},
    {"clear of an empty queue calls no callback", both, {}, operation::clear, 0, -1, {}, "", 0, 0},
    {"without a disposer erase frees what it removes",
     compare_only,
     {2, 1, 2},
     operation::erase,
     2,
     1,
     {1},
     "c2 c1 c2",
     0,
     4},
    {"a disposer alone leaves erase refused", dispose_only, {2}, operation::erase, 2, 0, {2}, "", 0, 0},
    {"a disposer alone leaves an insert into a non-empty queue refused",
     dispose_only,
     {2},
     operation::insert,
     3,
     0,
     {2},
     "",
     0,
     0},
    {"a comparator set to null again refuses an insert into a non-empty queue",
     compare_set_to_null,
     {3},
     operation::insert,
     1,
     0,
     {3},
     "",
     0,
     0},
    {"a disposer set to null again: erase frees and calls no disposer",
     dispose_set_to_null,
     {3, 1},
     operation::erase,
     3,
     1,
     {1},
     "c3 c1",
     0,
     2},
    {"a disposer set to null again: clear frees and calls no disposer",
     dispose_set_to_null,
     {3, 1},
     operation::clear,
     0,
     -1,
     {},
     "",
     0,
     4},
    {"a comparator set again after null orders the next insert",
     compare_set_again,
     {3, 1},
     operation::insert,
     2,
     1,
     {3, 2, 1},
     "c3 c1",
     1,
     0},
    {"a replaced comparator places the next insert, moving nothing queued",
     compare_replaced_by_ascending,
     {1, 5, 9},
     operation::insert,
     6,
     1,
     {1, 5, 6, 9},
     "c1 c5 c9",
     1,
     0},
    {"a replaced comparator decides what the next erase removes",
     compare_replaced_by_parity,
     {3, 2, 8, 5},
     operation::erase,
     4,
     1,
     {3, 5},
     "c3 c2 d2 c8 d8 c5",
     0,
     4},
    {"a replaced disposer releases the next erase's elements, the first one none",
     dispose_replaced,
     {2, 1, 2},
     operation::erase,
     2,
     1,
     {1},
     "c2 D2 c1 c2 D2",
     0,
     4},
    {"a replaced disposer releases the next clear's elements, head to tail",
     dispose_replaced,
     {3, 1},
     operation::clear,
     0,
     -1,
     {},
     "D3 D1",
     0,
     4},
    {"clear keeps the disposer", both_then_clear, {2, 1}, operation::erase, 2, 1, {1}, "c2 d2 c1", 0, 2},
    {"clear keeps the comparator",
     both_then_clear,
     {3, 1},
     operation::insert,
     2,
     1,
     {3, 2, 1},
     "c3 c1",
     1,
     0},
    {"push refuses a null element, allocating nothing", both, {3}, operation::push, 0, 0, {3}, "", 0, 0},
    {"insert refuses a null element without comparing, allocating nothing",
     both,
     {3},
     operation::insert,
     0,
     0,
     {3},
     "",
     0,
     0},
    {"erase disposes of each element as it unlinks it, never of the probe",
     both,
     {2, 2, 1, 2},
     operation::erase,
     2,
     1,
     {1},
     "c2 d2 c2 d2 c1 c2 d2",
     0,
     6},
    {"a comparator answering INT32_MIN + 1 and INT32_MAX: insert walks past every greater element",
     answers<INT32_MIN + 1, INT32_MAX>,
     {9, 5, 3},
     operation::insert,
     4,
     1,
     {9, 5, 4, 3},
     "c9 c5 c3",
     1,
     0},
    {"a comparator answering -7 and 5: insert walks past every greater element",
     answers<-7, 5>,
     {9, 5, 3},
     operation::insert,
     4,
     1,
     {9, 5, 4, 3},
     "c9 c5 c3",
     1,
     0},
    {"a comparator answering INT32_MIN and 2: insert stops at the first element not greater",
     answers<INT32_MIN, 2>,
     {9, 5, 3},
     operation::insert,
     6,
     1,
     {9, 6, 5, 3},
     "c9 c5",
     1,
     0},
    {"a comparator answering -7 and 5: erase removes the equal elements alone",
     answers<-7, 5>,
     {9, 5, 3, 5},
     operation::erase,
     5,
     1,
     {9, 3},
     "c9 c5 d5 c3 c5 d5",
     0,
     4},
    {"a comparator answering INT32_MIN + 1 and INT32_MAX: erase removes the equal elements alone",
     answers<INT32_MIN + 1, INT32_MAX>,
     {9, 5, 3, 5},
     operation::erase,
     5,
     1,
     {9, 3},
     "c9 c5 d5 c3 c5 d5",
     0,
     4},
};

TEST_F(QueueTest, CallbackRules)
{
    // Every element block is obtained before the queues release any, so that no
    // element has the address of one released before, which the trace would take
    // for the same element.
    std::vector<int *> blocks;
    // The bound is <= for one block more than the row pushes: each row also takes one for the
    // operation's value, even where erase or clear leaves it unused.
    for (const callback_rule &row : callback_rules)
        for (size_t i = 0; i <= row.pushed.size(); ++i)
            blocks.push_back(static_cast<int *>(std::malloc(sizeof(int))));
    std::vector<bool> queued(blocks.size(), false); // handed to a queue, which releases it
    size_t taken = 0;
    auto take = [&](int v) {
        *blocks[taken] = v;
        return taken++;
    };
    for (const callback_rule &row : callback_rules) {
        SCOPED_TRACE(row.rule);
        // Each row runs on a queue of its own, because the fixture's queue already has callbacks
        // and the first rows need one without.
        queue_t *rows_queue = queue_create();
        ASSERT_NE(rows_queue, nullptr);
        row.callbacks(rows_queue);
        for (int v : row.pushed) {
            const size_t block = take(v);
            queued[block] = queue_push(rows_queue, blocks[block]) == 1;
        }
        // Drops what the setup and pushes noted, so calls holds the operation's callbacks alone.
        calls.clear();
#ifdef QUEUE_ALLOC_HOOK
        const size_t calls_before = alloc_hook_calls();
        const long live_before = alloc_hook_live_blocks();
#endif
        int result = -1;
        const size_t block = take(row.value);
        // Erase gets the address of this local, which must be neither released nor changed; its
        // value is compared afterwards.
        int probe = row.value;
        switch (row.made) {
        case operation::push:
        case operation::insert: {
            // In this table 0 stands for a null element; the block just taken is then not queued
            // and is freed at the end.
            void *element = row.value == 0 ? nullptr : blocks[block];
            result = row.made == operation::push ? queue_push(rows_queue, element)
                                                 : queue_insert(rows_queue, element);
            queued[block] = result == 1 && element != nullptr;
            break;
        }
        case operation::erase:
            result = queue_erase(rows_queue, &probe);
            break;
        case operation::clear:
            queue_clear(rows_queue);
            break;
        }
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(probe, row.value);
#ifdef QUEUE_ALLOC_HOOK
        const size_t obtained = alloc_hook_calls() - calls_before;
        EXPECT_EQ(obtained, row.obtained);
        // Released is what was live before plus what was obtained, less what is live now. An
        // accepted insert gives 1 + n - (n + 1) = 0, and an erase of two elements 0 + n - (n - 4)
        // = 4.
        EXPECT_EQ(static_cast<long>(obtained) + live_before - alloc_hook_live_blocks(), row.released);
#endif
        EXPECT_EQ(contents_of(rows_queue), row.expected);
        // The blocks come from malloc because this clear and the operations release them with
        // free(), through the disposer or without one.
        queue_clear(rows_queue);
        std::free(rows_queue);
    }
    // Blocks a queue accepted have been released by it, in the operation or in the clear; freeing
    // those again would be a double free.
    for (size_t i = 0; i < blocks.size(); ++i)
        if (!queued[i])
            std::free(blocks[i]);
}

struct refused_case {
    const char *what;
    values pushed;
    bool insert; // else push
    int value;
};

void PrintTo(const refused_case &c, std::ostream *os) { *os << c.what; }

class NoMemory : public QueueTest, public ::testing::WithParamInterface<refused_case> {};

TEST_P(NoMemory, RefusesAndChangesNothing)
{
    const refused_case &c = GetParam();
    for (int v : c.pushed)
        ASSERT_EQ(queue_push(queue, element(v)), 1);
    // The setup pushes have to succeed, so they come before the failing allocation is arranged.
    SKIP_WITHOUT_FAILING_ALLOCATION();
    int *refused = element(c.value);
    EXPECT_EQ(c.insert ? queue_insert(queue, refused) : queue_push(queue, refused), 0);
    EXPECT_EQ(contents(), c.pushed);
    EXPECT_TRUE(disposed.empty()) << "a refused element stays the caller's";
    push({99}); // the next allocation succeeds and lands at the tail
    EXPECT_EQ(contents().back(), 99);
}

// Against 3, 1 the inserted 5 belongs at the head, 2 between and 0 at the tail, so the failure
// meets each place a node can be linked.
INSTANTIATE_TEST_SUITE_P(Cases, NoMemory,
                         ::testing::Values(refused_case{"push into an empty queue", {}, false, 1},
                                           refused_case{"push behind the tail", {3, 1}, false, 2},
                                           refused_case{"insert into an empty queue", {}, true, 1},
                                           refused_case{"insert at the head", {3, 1}, true, 5},
                                           refused_case{"insert in the middle", {3, 1}, true, 2},
                                           refused_case{"insert at the tail", {3, 1}, true, 0}));

TEST(NoMemoryForTheQueue, CreateGivesNull)
{
    heap_check_start();
    SKIP_WITHOUT_FAILING_ALLOCATION();
    // No queue came back, so there is nothing to free, and the heap check has to balance at once.
    EXPECT_EQ(queue_create(), nullptr);
    heap_check_end();
}

TEST(AbsentQueue, EveryOperationAcceptsIt)
{
    // Outside the fixture no SetUp empties the log, so the test does it before expecting calls to
    // be empty.
    calls.clear();
    int element = 1;
    queue_set_compare(nullptr, record_compare);
    queue_set_dispose(nullptr, record_dispose);
    EXPECT_EQ(queue_push(nullptr, &element), 0);
    EXPECT_EQ(queue_insert(nullptr, &element), 0);
    EXPECT_EQ(queue_erase(nullptr, &element), 0);
    EXPECT_EQ(queue_pop(nullptr), nullptr);
    EXPECT_EQ(queue_get(nullptr, 0), nullptr);
    EXPECT_EQ(queue_size(nullptr), 0);
    queue_clear(nullptr);
    EXPECT_EQ(calls, "") << "an absent queue calls no callback";
}

} // namespace
