// The generic queue on integer elements that live in the test, with a disposer
// and a comparator that record every call; every heap block a test obtains must
// be released by its end.
#include "queue/queue.h"

#include <gtest/gtest.h>

#include "tests/unit/heap_check.h"
#include "tests/unit/trace.h"

#include <ostream>

#include <cstdlib>
#include <vector>

namespace {

std::vector<int> disposed;
std::vector<int> compared; // the queued element of each comparator call

int value(const void *element) { return *static_cast<const int *>(element); }

void record_dispose(void *element)
{
    trace_dispose(element);
    disposed.push_back(value(element));
}

int32_t record_compare(const void *queued, const void *other)
{
    trace_compare(queued, other);
    compared.push_back(value(queued));
    return (value(queued) > value(other)) - (value(queued) < value(other));
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        disposed.clear();
        compared.clear();
        heap_check_start();
        queue = queue_create();
        ASSERT_NE(queue, nullptr);
        queue_set_dispose(queue, record_dispose);
        queue_set_compare(queue, record_compare);
    }
    void TearDown() override
    {
        queue_clear(queue);
        std::free(queue);
        heap_check_end();
    }

    // Elements are slots of this pool, so they stay put however the queue moves.
    int *element(int v)
    {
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
    // The queue read from head to tail, checked against its count and tail.
    std::vector<int> contents() const
    {
        std::vector<int> values;
        std::vector<const void *> elements;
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
    push({1});
    EXPECT_EQ(queue_insert(queue, nullptr), 0);
    EXPECT_TRUE(compared.empty());
    EXPECT_EQ(contents(), (values{1}));
}

TEST_F(QueueTest, InsertWithoutComparatorOnlyIntoAnEmptyQueue)
{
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
    EXPECT_EQ(compared, c.pushed);
    EXPECT_EQ(contents(), c.expected);
    EXPECT_EQ(disposed, values(c.disposed, c.probe));
    compared.clear();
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
    EXPECT_EQ(queue_get(queue, 3), nullptr);
    EXPECT_EQ(queue_get(queue, -1), nullptr);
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
    insert({1, 2});
    EXPECT_EQ(contents(), (values{2, 1}));
    EXPECT_FALSE(compared.empty());
}

TEST_F(QueueTest, ReplacedDisposerTakesEffectAtOnce)
{
    push({1});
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
    SKIP_WITHOUT_FAILING_ALLOCATION();
    int *refused = element(c.value);
    EXPECT_EQ(c.insert ? queue_insert(queue, refused) : queue_push(queue, refused), 0);
    EXPECT_EQ(contents(), c.pushed);
    EXPECT_TRUE(disposed.empty()) << "a refused element stays the caller's";
    push({99}); // the next allocation succeeds and lands at the tail
    EXPECT_EQ(contents().back(), 99);
}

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
    EXPECT_EQ(queue_create(), nullptr);
    heap_check_end();
}

TEST(AbsentQueue, EveryOperationAcceptsIt)
{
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
}

} // namespace
