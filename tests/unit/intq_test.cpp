// The integer value queue. Its state is process-wide, so every test starts and
// ends with intq_clear; every node a test obtains must be released by its end.
#include "basic/intq.h"

#include <gtest/gtest.h>

#include "tests/unit/heap_check.h"

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

namespace {

using values = std::vector<int32_t>;

// Shared fixture of the queue tests. The helpers are static because the queue lives outside the
// fixture object; tests fill it through them, then compare contents() with a list written head
// first.
class IntqTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing comes before the heap check starts, so nodes left by an earlier test are gone
        // before blocks are counted for this one.
        intq_clear();
        heap_check_start();
    }
    void TearDown() override
    {
        // Nodes still queued would count as live blocks, so the queue is emptied before the heap
        // is checked.
        intq_clear();
        heap_check_end();
    }

    // A refused push ends only this helper: ASSERT_EQ returns from the function it stands in, so
    // the calling test is marked failed but runs on.
    static void push_values(const values &list)
    {
        for (int32_t v : list)
            ASSERT_EQ(intq_push(v), 1) << v;
    }
    static void push(std::initializer_list<int32_t> list) { push_values(list); }
    static void insert(std::initializer_list<int32_t> list)
    {
        for (int32_t v : list)
            ASSERT_EQ(intq_insert(v), 1) << v;
    }
    // The queue from head to tail, read index by index up to the size; the index
    // of the size must hold nothing, so the count and the nodes agree.
    static values contents()
    {
        values read;
        for (int32_t i = 0; i < intq_size(); ++i) {
            read.push_back(intq_get(i));
            // Queued values are never negative, so a -1 below the size means the count runs ahead
            // of the nodes.
            EXPECT_GE(read.back(), 0) << "index " << i;
        }
        EXPECT_EQ(intq_get(intq_size()), -1);
        return read;
    }
    // A push lands behind the last node only when the tail is right.
    static void expect_tail_right()
    {
        // Leaves the 99 queued, so tests call this last. With {3, 1, 5} queued the result must be
        // {3, 1, 5, 99}; a stale tail would hang the new node where the walk from the head never
        // meets it.
        values expected = contents();
        expected.push_back(99);
        ASSERT_EQ(intq_push(99), 1);
        EXPECT_EQ(contents(), expected);
    }
};

TEST_F(IntqTest, EmptyQueueHasNoValues)
{
    EXPECT_EQ(intq_size(), 0);
    EXPECT_EQ(intq_pop(), -1);
    EXPECT_EQ(intq_get(0), -1);
    EXPECT_EQ(intq_erase(0), 0);
    EXPECT_EQ(contents(), values{});
    // Clearing a queue that is already empty must change nothing.
    intq_clear();
    EXPECT_EQ(contents(), values{});
}

TEST_F(IntqTest, PushesKeepArrivalOrderAndZeroIsAValue)
{
    // 0 and INT32_MAX are the two ends of the accepted range; a popped 0 must stay distinct from
    // the -1 that means empty.
    push({3, 0, 7, INT32_MAX});
    EXPECT_EQ(contents(), (values{3, 0, 7, INT32_MAX}));
    EXPECT_EQ(intq_pop(), 3);
    EXPECT_EQ(intq_pop(), 0);
    EXPECT_EQ(contents(), (values{7, INT32_MAX}));
}

TEST_F(IntqTest, NegativeValuesAreRefusedEverywhere)
{
    EXPECT_EQ(intq_push(-1), 0);
    EXPECT_EQ(intq_insert(-1), 0);
    EXPECT_EQ(contents(), values{});
    push({4, 2});
    EXPECT_EQ(intq_push(-1), 0);
    EXPECT_EQ(intq_insert(-1), 0);
    EXPECT_EQ(intq_insert(INT32_MIN), 0);
    EXPECT_EQ(intq_erase(-1), 0);
    EXPECT_EQ(contents(), (values{4, 2}));
}

TEST_F(IntqTest, PopOfTheLastValueEmptiesTheQueue)
{
    push({6});
    EXPECT_EQ(intq_pop(), 6);
    EXPECT_EQ(intq_pop(), -1);
    EXPECT_EQ(contents(), values{});
    push({1, 2}); // the first push after emptying is head and tail at once
    EXPECT_EQ(contents(), (values{1, 2}));
}

TEST_F(IntqTest, InsertsAloneKeepNonIncreasingOrderAndPopGivesTheGreatest)
{
    // 5 enters first, 3 goes behind it, 8 in front, and the second 3 stops at the first one: {8,
    // 5, 3, 3}.
    insert({5, 3, 8, 3});
    EXPECT_EQ(contents(), (values{8, 5, 3, 3}));
    EXPECT_EQ(intq_pop(), 8);
    EXPECT_EQ(intq_pop(), 5);
    EXPECT_EQ(intq_pop(), 3);
    EXPECT_EQ(intq_pop(), 3);
    EXPECT_EQ(intq_pop(), -1);
}

// The queue is filled by pushes, so it may be unsorted, a state that inserts alone never produce.
struct insert_case {
    values pushed;
    int32_t inserted;
    values expected;
};

void PrintTo(const insert_case &c, std::ostream *os)
{
    *os << ::testing::PrintToString(c.pushed) << " insert " << c.inserted;
}

// IntqTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class IntqInsertWalk : public IntqTest, public ::testing::WithParamInterface<insert_case> {};

TEST_P(IntqInsertWalk, LandsInFrontOfTheFirstValueNotGreater)
{
    const insert_case &c = GetParam();
    for (int32_t v : c.pushed)
        ASSERT_EQ(intq_push(v), 1);
    // With {9, 2, 7} and 5, the walk passes 9, stops at 2 and links 5 before it; the 7 behind is
    // never looked at.
    ASSERT_EQ(intq_insert(c.inserted), 1);
    EXPECT_EQ(contents(), c.expected);
    // Matters most for the insert off the end: 0 into {9, 5, 3} becomes the last node, and the
    // next push must land behind it.
    expect_tail_right();
}

INSTANTIATE_TEST_SUITE_P(Cases, IntqInsertWalk,
                         ::testing::Values(insert_case{{}, 4, {4}},                 // empty queue
                                           insert_case{{1, 5}, 3, {3, 1, 5}},       // head not greater
                                           insert_case{{5, 9}, 5, {5, 5, 9}},       // an equal head stops it
                                           insert_case{{9, 6, 8}, 6, {9, 6, 6, 8}}, // and one further in
                                           insert_case{{9, 5, 3}, 4, {9, 5, 4, 3}}, // in the middle
                                           insert_case{{9, 5, 3}, 0, {9, 5, 3, 0}}, // off the end
                                           insert_case{{9, 2, 7}, 5, {9, 5, 2, 7}})); // no sorting behind

// The result says whether anything was removed, not how many: erasing 2 from {2, 2, 2, 1} gives 1.
struct erase_case {
    values pushed;
    int32_t probe;
    int result;
    values expected;
};

void PrintTo(const erase_case &c, std::ostream *os)
{
    *os << ::testing::PrintToString(c.pushed) << " erase " << c.probe;
}

class IntqEraseWalk : public IntqTest, public ::testing::WithParamInterface<erase_case> {};

TEST_P(IntqEraseWalk, RemovesEveryEqualValueAndKeepsTheTail)
{
    const erase_case &c = GetParam();
    for (int32_t v : c.pushed)
        ASSERT_EQ(intq_push(v), 1);
    EXPECT_EQ(intq_erase(c.probe), c.result);
    EXPECT_EQ(contents(), c.expected);
    // After erasing 2 from {3, 2, 2} the tail must be back at 3; after erasing 4 from {4, 4, 4}
    // the pushed 99 must become the head.
    expect_tail_right();
}

INSTANTIATE_TEST_SUITE_P(Cases, IntqEraseWalk,
                         ::testing::Values(erase_case{{2, 2, 2, 1}, 2, 1, {1}},       // leading run
                                           erase_case{{3, 1, 2}, 2, 1, {3, 1}},       // the tail alone
                                           erase_case{{3, 2, 2}, 2, 1, {3}},          // trailing run
                                           erase_case{{1, 2, 1, 2, 1}, 1, 1, {2, 2}}, // head, middle and tail
                                           erase_case{{5, 5, 2, 5, 7, 5}, 5, 1, {2, 7}}, // everywhere
                                           erase_case{{4, 4, 4}, 4, 1, {}}, // every copy of the only value
                                           erase_case{{3, 1, 2}, 7, 0, {3, 1, 2}}, // not queued
                                           erase_case{{0, 1}, -1, 0, {0, 1}},      // negative probe
                                           erase_case{{}, 0, 0, {}}));             // empty queue

TEST_F(IntqTest, GetReadsByIndexAndLeavesTheQueueAlone)
{
    push({10, 20, 30});
    EXPECT_EQ(intq_get(0), 10);
    EXPECT_EQ(intq_get(2), 30);
    // 3 is the size and so the first index past the end; the probes below go further out on both
    // sides.
    EXPECT_EQ(intq_get(3), -1);
    EXPECT_EQ(intq_get(4), -1);
    EXPECT_EQ(intq_get(INT32_MAX), -1);
    EXPECT_EQ(intq_get(-1), -1);
    EXPECT_EQ(intq_get(INT32_MIN), -1);
    EXPECT_EQ(contents(), (values{10, 20, 30}));
}

struct refused_case {
    const char *what;
    values pushed;
    bool insert; // else push
    int32_t value;
};

void PrintTo(const refused_case &c, std::ostream *os) { *os << c.what; }

class IntqNoMemory : public IntqTest, public ::testing::WithParamInterface<refused_case> {};

TEST_P(IntqNoMemory, RefusesAndChangesNothing)
{
    const refused_case &c = GetParam();
    // Filled before the failure is set up, which would otherwise hit one of these pushes.
    push_values(c.pushed);
    // On a build without the hook this returns from the test, so it has to stand in the test body
    // itself; TearDown still runs.
    SKIP_WITHOUT_FAILING_ALLOCATION();
    EXPECT_EQ(c.insert ? intq_insert(c.value) : intq_push(c.value), 0);
    EXPECT_EQ(contents(), c.pushed);
    // The failure is meant for one allocation only, so this push of 99 has to succeed again.
    expect_tail_right();
}

INSTANTIATE_TEST_SUITE_P(Cases, IntqNoMemory,
                         ::testing::Values(refused_case{"push into an empty queue", {}, false, 1},
                                           refused_case{"push behind the tail", {3, 1}, false, 2},
                                           refused_case{"insert into an empty queue", {}, true, 1},
                                           refused_case{"insert at the head", {3, 1}, true, 5},
                                           refused_case{"insert in the middle", {3, 1}, true, 2},
                                           refused_case{"insert at the tail", {3, 1}, true, 0}));

// intq_for_each is this project's addition, which a queue under test need not have.
#ifndef INTQ_UNDER_TEST
TEST_F(IntqTest, ForEachLendsEveryValueWithItsIndex)
{
    push({10, 0, 30});
    std::vector<std::pair<int32_t, int32_t>> seen;
    // The lambda captures nothing; the vector to fill reaches it through the context pointer.
    intq_for_each(
        [](void *context, int32_t index, int32_t v) {
            static_cast<std::vector<std::pair<int32_t, int32_t>> *>(context)->emplace_back(index, v);
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{0, 10}, {1, 0}, {2, 30}}));
    intq_clear();
    // On an empty queue the callback must not run at all, so a single call fails the test and the
    // null context is never used.
    intq_for_each([](void *, int32_t, int32_t) { FAIL(); }, nullptr);
}
#endif

TEST_F(IntqTest, ClearReturnsToTheStartingState)
{
    push({3, 1, 2});
    intq_clear();
    EXPECT_EQ(contents(), values{});
    EXPECT_EQ(intq_pop(), -1);
    // After the clear, 5 must become head and tail at once; 6 then goes in front of it and 1 off
    // the end, giving {6, 5, 1}.
    push({5});
    insert({6, 1});
    EXPECT_EQ(contents(), (values{6, 5, 1}));
    expect_tail_right();
}

} // namespace
