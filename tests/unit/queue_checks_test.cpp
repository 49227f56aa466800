// The checks of a queue under test on records built by hand and on the calls a
// queue made of its comparator and disposer during one operation.
#include "harness/checks/queue_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "basic/intq.h"
#include "harness/checks/check_schedule.h"
#include "harness/checks/intq_checks.h"

namespace {

// A record over the nodes given, linked head to tail in their order.
struct hand_record {
    // Sized once in the constructor and not grown afterwards, because queue.head, queue.tail and
    // the next links are addresses inside this storage. A copied hand_record would still point at
    // the nodes of the original.
    std::vector<queue_node_t> nodes;
    queue_t queue{};

    explicit hand_record(std::vector<void *> elements) : nodes(elements.size())
    {
        for (size_t i = 0; i < nodes.size(); ++i)
            nodes[i] = queue_node_t{elements[i], i + 1 < nodes.size() ? &nodes[i + 1] : nullptr};
        // front() and back() are undefined on an empty vector, so a record over no elements gets
        // null ends explicitly, which with count 0 make the sound empty queue.
        queue.head = nodes.empty() ? nullptr : &nodes.front();
        queue.tail = nodes.empty() ? nullptr : &nodes.back();
        queue.count = static_cast<int32_t>(nodes.size());
    }
};

// Only the addresses matter, as distinct elements. slot does no bounds check, so an index must
// stay below 8; the highest one used is 5, in the clear of an element not queued.
int slots[8];
void *slot(size_t i) { return &slots[i]; }

// Turns the verdict into one string, so that a test compares class and wording together. The
// fields of finding are read only after the check has returned false.
std::string record_finding(const queue_t &queue)
{
    check_finding finding;
    if (check_queue_record(&queue, &finding))
        return "holds";
    return std::string(finding.check_class) + ": " + finding.what;
}

TEST(QueueRecordCheck, SoundRecordsHold)
{
    EXPECT_EQ(record_finding(hand_record({}).queue), "holds");
    EXPECT_EQ(record_finding(hand_record({slot(0)}).queue), "holds");
    EXPECT_EQ(record_finding(hand_record({slot(0), slot(1), slot(2)}).queue), "holds");
    check_finding finding;
    EXPECT_TRUE(check_queue_record(nullptr, &finding));
}

TEST(QueueRecordCheck, ACycleEndsTheWalk)
{
    // Length 1 makes the first node its own successor, length 2 links the second back to the
    // first, and length 3 closes the whole list. A walk that looked only for a null next would not
    // end.
    for (size_t length : {size_t{1}, size_t{2}, size_t{3}}) {
        hand_record record({slot(0), slot(1), slot(2)});
        record.nodes[length - 1].next = &record.nodes[0];
        // With count equal to the cycle's length, a count of the distinct nodes agrees, so the
        // finding has to come from the cycle itself. For lengths 1 and 2 the tail lies outside the
        // cycle, and the cycle must still be what is reported.
        record.queue.count = static_cast<int32_t>(length);
        EXPECT_EQ(record_finding(record.queue), "invariant: the nodes reachable from head form a cycle")
            << length;
    }
}

TEST(QueueRecordCheck, ATailsNextNeverSetIsNotFollowed)
{
    hand_record record({slot(0), slot(1)});
    // What a node's next holds when it was never set under the sanitizers' fill.
    record.nodes[1].next = reinterpret_cast<queue_node_t *>(~uintptr_t{0x41414141});
    // The address belongs to no node of the record, so the check has to stop at the tail and
    // compare its next with null, not read through it.
    EXPECT_EQ(record_finding(record.queue), "invariant: the tail's next is not null");
}

TEST(QueueRecordCheck, EachBrokenInvariantIsNamed)
{
    struct broken_case {
        const char *name;
        void (*breakage)(hand_record &);
        const char *finding;
    };
    // Static, so that the captureless lambda of the stale tail case, which must convert to a plain
    // function pointer, can name it. It is a well-formed node, wrong only in that no link from
    // head leads to it.
    static queue_node_t stray{slots, nullptr};
    const broken_case cases[] = {
        {"count too high", [](hand_record &r) { r.queue.count = 3; },
         "invariant: count is 3 but 2 nodes are reachable from head"},
        {"count too low", [](hand_record &r) { r.queue.count = 1; },
         "invariant: count is 1 but 2 nodes are reachable from head"},
        {"negative count", [](hand_record &r) { r.queue.count = -1; }, "invariant: count is negative (-1)"},
        {"count left by a clear", [](hand_record &r) { r.queue.head = r.queue.tail = nullptr; },
         "invariant: count is 2 but 0 nodes are reachable from head"},
        {"stale tail", [](hand_record &r) { r.queue.tail = &stray; },
         "invariant: tail is not a node reachable from head"},
        {"tail with a next", [](hand_record &r) { r.queue.tail = &r.nodes[0]; },
         "invariant: tail is not the last node"},
        {"null tail", [](hand_record &r) { r.queue.tail = nullptr; },
         "invariant: tail is null in a non-empty queue"},
        {"tail in an empty queue",
         [](hand_record &r) {
             // Head and count are reset together so that the count agrees with the empty walk; the
             // tail, still at node 1, is then the one thing wrong.
             r.queue.head = nullptr;
             r.queue.count = 0;
         },
         "invariant: tail is not null in an empty queue"},
        {"null element", [](hand_record &r) { r.nodes[1].element = nullptr; },
         "invariant: node 1 holds a null element"},
    };
    for (const broken_case &c : cases) {
        // A new record for each case, so the damage of one does not reach the next. The expected
        // texts count on its two nodes.
        hand_record record({slot(0), slot(1)});
        c.breakage(record);
        EXPECT_EQ(record_finding(record.queue), c.finding) << c.name;
    }
}

TEST(QueueEdgesCheck, GetBeyondTheEndsGivesNothing)
{
    hand_record record({slot(0), slot(1)});
    check_finding finding;
    EXPECT_TRUE(check_queue_edges(&record.queue, &finding));
    // A count one short: get at the size finds the last node.
    record.queue.count = 1;
    ASSERT_FALSE(check_queue_edges(&record.queue, &finding));
    EXPECT_STREQ(finding.what, "queue_get at the size gives an element");
    // A tail left one node early: get at the size - 1 finds the node behind it.
    record.queue.count = 2;
    // Count is back at 2, so only the tail is wrong: get at 1 gives slot(1) while the tail's
    // element is slot(0).
    record.queue.tail = &record.nodes[0];
    ASSERT_FALSE(check_queue_edges(&record.queue, &finding));
    EXPECT_STREQ(finding.what, "queue_get at the size - 1 does not give the tail's element");
}

// One operation's calls, by element: 0, 1, ... the queued ones head to tail,
// ARG the new element or probe.
constexpr int ARG = -1;
// An object of its own, so that the argument's address equals no slot and the probe or new element
// can be told from a queued one.
int argument_slot;
const void *ref(int element)
{
    return element == ARG ? static_cast<const void *>(&argument_slot) : slot(static_cast<size_t>(element));
}

// One call the queue made during the operation: of the comparator (queued first,
// other second, its answer) or of the disposer, in the order they came.
struct call {
    // When true, queued names the disposed element, and other and result stay 0 and unused.
    bool dispose;
    int queued;
    int other;
    int32_t result;
};
call cmp(int queued, int other, int32_t result) { return call{false, queued, other, result}; }
call dis(int element) { return call{true, element, 0, 0}; }

// Scripts one operation without running a queue: the elements before, the calls reported to the
// watch and the elements afterwards are written by hand, so a row can describe calls that no
// correct queue would make.
struct call_case {
    const char *name;
    check_operation operation;
    int queued; // elements queued before, 0 to queued - 1
    bool has_argument;
    std::vector<call> calls;
    // Stated apart from calls, so that the two can disagree: in the row that disposes of a kept
    // element, dis(0) is reported while 0 is still listed here.
    std::vector<int> after; // queued afterwards, head to tail
    const char *finding;    // nullptr: the protocol holds
    bool whole = true;      // the watch walks the queue
};

std::ostream &operator<<(std::ostream &os, const call_case &c) { return os << c.name; }

class CallbackProtocolCheck : public ::testing::TestWithParam<call_case> {};

// Replays a row as a queue would drive the watch: begin, argument, calls in order, end. In the
// erase that compares 0 and 1 and then disposes of 0, the walk has already passed 0 when dis(0)
// arrives, so the row expects "disposer called after the walk had moved on".
TEST_P(CallbackProtocolCheck, Finds)
{
    const call_case &c = GetParam();
    std::vector<void *> before;
    for (int i = 0; i < c.queued; ++i)
        before.push_back(const_cast<void *>(ref(i)));
    hand_record record(before);
    watch_begin(c.operation, &record.queue, true, c.whole);
    if (c.has_argument)
        watch_argument(ref(ARG));
    check_finding finding;
    bool holds = true;
    // Comparator calls are reported without a verdict, so what is wrong with them can surface only
    // at a disposer call or in watch_end. A disposer call answers at once, and after the first
    // refusal no further one is passed on, which keeps that finding.
    for (const call &made : c.calls) {
        if (!made.dispose)
            watch_compare_call(ref(made.queued), ref(made.other), made.result);
        else if (holds)
            holds = watch_dispose_call(ref(made.queued), &finding);
    }
    std::vector<void *> after;
    for (int element : c.after)
        after.push_back(const_cast<void *>(ref(element)));
    // Built on nodes of its own, so before and after have the element addresses in common, not the
    // nodes.
    hand_record afterwards(after);
    if (holds)
        holds = watch_end(&afterwards.queue, &finding);
    // A row that expects a finding also fails when the watch holds: "holds" is then compared with
    // the expected text, and finding is not read.
    if (c.finding == nullptr)
        EXPECT_TRUE(holds) << finding.what;
    else
        EXPECT_EQ(holds ? std::string("holds") : std::string(finding.check_class) + ": " + finding.what,
                  std::string("callback protocol: ") + c.finding);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Calls, CallbackProtocolCheck,
    ::testing::Values(
        call_case{"erase of the head run and one behind", CHECK_ERASE, 4, true,
                  {cmp(0, ARG, 0), dis(0), cmp(1, ARG, 0), dis(1), cmp(2, ARG, 1), cmp(3, ARG, 0), dis(3)},
                  {2}, nullptr},
        call_case{"erase answered with every magnitude", CHECK_ERASE, 3, true,
                  {cmp(0, ARG, INT32_MAX), cmp(1, ARG, 0), dis(1), cmp(2, ARG, INT32_MIN + 1)},
                  {0, 2}, nullptr},
        call_case{"erase that disposes after its walk, last first", CHECK_ERASE, 3, true,
                  {cmp(0, ARG, 1), cmp(1, ARG, 0), cmp(2, ARG, 0), dis(2), dis(1)},
                  {0}, "disposer called after the walk had moved on"},
        call_case{"erase that disposes of the head after the next comparison", CHECK_ERASE, 2, true,
                  {cmp(0, ARG, 0), cmp(1, ARG, 1), dis(0)},
                  {1}, "disposer called after the walk had moved on"},
        call_case{"erase that disposes before comparing", CHECK_ERASE, 2, true,
                  {cmp(0, ARG, 1), dis(1), cmp(1, ARG, 0)},
                  {0}, "disposer called before the comparator reached the element"},
        call_case{"erase with the probe first", CHECK_ERASE, 2, true,
                  {cmp(ARG, 0, 1), cmp(ARG, 1, 1)},
                  {0, 1}, "comparator called with the probe first"},
        call_case{"erase without the probe second", CHECK_ERASE, 2, true,
                  {cmp(0, 1, 1), cmp(1, 0, 1)},
                  {0, 1}, "comparator not called with the probe second"},
        call_case{"erase missing a call", CHECK_ERASE, 3, true,
                  {cmp(0, ARG, 1), cmp(1, ARG, 1)},
                  {0, 1, 2}, "comparator called for 2 of 3 queued elements"},
        call_case{"erase with an extra call", CHECK_ERASE, 2, true,
                  {cmp(0, ARG, 1), cmp(1, ARG, 1), cmp(1, ARG, 1)},
                  {0, 1}, "comparator called 3 times for 2 queued elements"},
        call_case{"erase out of order", CHECK_ERASE, 2, true,
                  {cmp(1, ARG, 1), cmp(0, ARG, 1)},
                  {0, 1}, "comparator not called head to tail, once for each element"},
        call_case{"erase that disposes of the probe", CHECK_ERASE, 1, true,
                  {cmp(0, ARG, 1), dis(ARG)},
                  {0}, "disposer called for the probe"},
        call_case{"erase that disposes twice", CHECK_ERASE, 2, true,
                  {cmp(0, ARG, 1), cmp(1, ARG, 0), dis(1), dis(1)},
                  {0}, "disposer called twice for one element"},
        call_case{"erase that disposes of none", CHECK_ERASE, 2, true,
                  {cmp(0, ARG, 1), cmp(1, ARG, 0)},
                  {0}, "disposer not called for a removed element"},
        call_case{"erase that disposes of a kept one", CHECK_ERASE, 2, true,
                  {cmp(0, ARG, 1), dis(0), cmp(1, ARG, 1)},
                  {0, 1}, "disposer called for an element still queued"},
        call_case{"insert up to its place", CHECK_INSERT, 3, true,
                  {cmp(0, ARG, 1), cmp(1, ARG, -1)},
                  {0, ARG, 1, 2}, nullptr},
        call_case{"insert answered with large magnitudes", CHECK_INSERT, 3, true,
                  {cmp(0, ARG, INT32_MAX), cmp(1, ARG, 2), cmp(2, ARG, INT32_MIN + 1)},
                  {0, 1, ARG, 2}, nullptr},
        call_case{"insert at the tail", CHECK_INSERT, 2, true,
                  {cmp(0, ARG, 1), cmp(1, ARG, 1)},
                  {0, 1, ARG}, nullptr},
        call_case{"insert into an empty queue", CHECK_INSERT, 0, true, {}, {ARG}, nullptr},
        call_case{"refused insert stopping early", CHECK_INSERT, 3, true,
                  {cmp(0, ARG, 1)},
                  {0, 1, 2}, nullptr},
        call_case{"insert comparing behind its place", CHECK_INSERT, 3, true,
                  {cmp(0, ARG, 1), cmp(1, ARG, 0), cmp(2, ARG, 1)},
                  {0, ARG, 1, 2}, "comparator called behind the first element not greater"},
        call_case{"insert placed without comparing", CHECK_INSERT, 2, true,
                  {cmp(0, ARG, 1)},
                  {0, ARG, 1}, "element placed before comparing up to the first element not greater"},
        call_case{"insert that stops at an answer of 2", CHECK_INSERT, 3, true,
                  {cmp(0, ARG, 2)},
                  {ARG, 0, 1, 2}, "element placed before comparing up to the first element not greater"},
        call_case{"insert with the new element first", CHECK_INSERT, 1, true,
                  {cmp(ARG, 0, -1)},
                  {ARG, 0}, "comparator called with the new element first"},
        call_case{"insert into an empty queue comparing", CHECK_INSERT, 0, true,
                  {cmp(ARG, ARG, 0)},
                  {ARG}, "comparator called once for 0 queued elements"},
        call_case{"insert that disposes of its element", CHECK_INSERT, 1, true,
                  {cmp(0, ARG, 0), dis(ARG)},
                  {0}, "disposer called for the new element"},
        call_case{"push that compares", CHECK_PUSH, 1, true,
                  {cmp(0, ARG, 1)},
                  {0, ARG}, "comparator called in push"},
        call_case{"pop that disposes of its element", CHECK_POP, 2, false,
                  {dis(0)},
                  {1}, "disposer called for the popped element"},
        call_case{"size that disposes", CHECK_SIZE, 2, false, {dis(1)}, {0, 1}, "disposer called in size"},
        call_case{"clear of every element, head to tail", CHECK_CLEAR, 3, false,
                  {dis(0), dis(1), dis(2)},
                  {}, nullptr},
        call_case{"clear out of order", CHECK_CLEAR, 3, false,
                  {dis(2), dis(0), dis(1)},
                  {}, "clear disposed of the elements out of order"},
        call_case{"clear that compares", CHECK_CLEAR, 1, false,
                  {cmp(0, 0, 0), dis(0)},
                  {}, "comparator called in clear"},
        call_case{"clear that skips one", CHECK_CLEAR, 3, false,
                  {dis(0), dis(2)},
                  {}, "disposer not called for a removed element"},
        call_case{"clear of an element not queued", CHECK_CLEAR, 1, false,
                  {dis(0), dis(5)},
                  {}, "disposer called for an element that was not queued"},
        // A watch that walks no list, as on a long queue between its walks.
        call_case{"push that compares, unwalked", CHECK_PUSH, 2, true,
                  {cmp(0, ARG, 1)},
                  {0, 1, ARG}, "comparator called in push", false},
        call_case{"pop that disposes of its element, unwalked", CHECK_POP, 2, false,
                  {dis(0)},
                  {1}, "disposer called for the popped element", false},
        call_case{"insert with the new element first, unwalked", CHECK_INSERT, 2, true,
                  {cmp(ARG, 0, -1)},
                  {ARG, 0, 1}, "comparator called with the new element first", false},
        call_case{"insert comparing behind its place, unwalked", CHECK_INSERT, 3, true,
                  {cmp(0, ARG, -1), cmp(1, ARG, 1)},
                  {ARG, 0, 1, 2}, "comparator called behind the first element not greater", false},
        call_case{"insert up to its place, unwalked", CHECK_INSERT, 3, true,
                  {cmp(0, ARG, 1), cmp(1, ARG, 0)},
                  {0, ARG, 1, 2}, nullptr, false}),
    [](const ::testing::TestParamInfo<call_case> &case_info) {
        // Test names may hold only letters, digits and underscores and must be unique, so the
        // index serves in place of the rows' names with their spaces.
        return "case" + std::to_string(case_info.index);
    });
// clang-format on

// The comparator wrapper answers with other magnitudes than -1 and 1, of the
// same sign, so that a queue testing for 1 or -1 is driven to show it.
TEST(CompareWrapper, AnswersEveryMagnitudeWithTheSameSign)
{
    queue_t *queue = queue_create();
    ASSERT_NE(queue, nullptr);
    queue_checks_start();
    // No element is queued here, so the disposer has nothing to do; the test calls queue->compare
    // directly, which after the install is the wrapper around the lambda. The lambda answers only
    // -1, 0 or 1, so a larger magnitude seen below comes from the wrapper.
    queue_checks_install(
        queue, [](void *) {},
        [](const void *a, const void *b) -> int32_t {
            const int x = *static_cast<const int *>(a);
            const int y = *static_cast<const int *>(b);
            return x > y ? 1 : x < y ? -1 : 0;
        },
        nullptr);
    int low = 1;
    int high = 2;
    std::vector<int32_t> greater;
    std::vector<int32_t> less;
    for (int i = 0; i < 20; ++i) {
        greater.push_back(queue->compare(&high, &low));
        less.push_back(queue->compare(&low, &high));
        EXPECT_EQ(queue->compare(&low, &low), 0);
    }
    for (size_t i = 0; i < greater.size(); ++i) {
        EXPECT_GT(greater[i], 0) << i;
        EXPECT_LT(less[i], 0) << i;
    }
    // Negating INT32_MAX gives INT32_MIN + 1, which fits an int32_t. Each magnitude has to turn up
    // at least once among the twenty answers of either sign.
    for (const int32_t magnitude : {1, 2, INT32_MAX}) {
        EXPECT_NE(std::find(greater.begin(), greater.end(), magnitude), greater.end()) << magnitude;
        EXPECT_NE(std::find(less.begin(), less.end(), -magnitude), less.end()) << -magnitude;
    }
    // The same answers in every run of commands.
    queue_checks_start();
    // Has to be the first comparison after the restart, as greater[0] was the first after the
    // earlier start; a call in between would take that place in the sequence.
    EXPECT_EQ(queue->compare(&high, &low), greater[0]);
    queue_clear(queue);
    std::free(queue);
}

TEST(CheckSchedule, WalksEveryCommandOfAShortQueueAndOnAScheduleAbove)
{
    struct schedule_case {
        const char *name;
        int64_t length;
        bool command_walks;
        int64_t commands;
        // The first command walks, then one per interval. At length 66000 the interval is 66000 /
        // 16 = 4125, and 99999 / 4125 = 24, so 25 of 100000 commands walk; one above the exact
        // length it is 257, giving 1 + 38 = 39 of 10000.
        int64_t walked; // of the commands
    };
    // Above the exact length, a walk every ceil(length / 16) commands.
    const schedule_case cases[] = {
        {"at the exact length", EXACT_CHECK_LENGTH, false, 1000, 1000},
        {"one above it", EXACT_CHECK_LENGTH + 1, false, 10000, 1 + 9999 / 257},
        {"past 2^16", 66000, false, 100000, 1 + 99999 / 4125},
        {"past 2^16, commands that walk", 66000, true, 100, 100},
    };
    for (const schedule_case &c : cases) {
        check_schedule schedule;
        schedule.start();
        int64_t walked = 0;
        for (int64_t i = 0; i < c.commands; ++i)
            walked += schedule.walks_due(c.length, c.command_walks);
        EXPECT_EQ(walked, c.walked) << c.name;
    }
    // A queue that grows by one each command from empty, as a run of pushes: the
    // elements walked per command above the exact length stay bounded.
    check_schedule schedule;
    schedule.start();
    int64_t elements_walked = 0;
    // walks_due is asked at the short lengths too, so the schedule advances as in a real run, but
    // walks up to EXACT_CHECK_LENGTH add 0 to the sum.
    for (int64_t length = 0; length <= 70000; ++length)
        elements_walked += schedule.walks_due(length, false) && length > EXACT_CHECK_LENGTH ? length : 0;
    // Allows the commands above the exact length twice CHECK_WALKS_PER_LENGTH walked elements each
    // on average, where a walk at every command would cost the full length.
    EXPECT_LE(elements_walked, (70000 - EXACT_CHECK_LENGTH) * CHECK_WALKS_PER_LENGTH * 2);
}

TEST(CheckSchedule, PrintAsksGetAtTheSampleAndAroundEachWidth)
{
    struct print_case {
        int64_t index;
        int64_t size;
        bool asks;
    };
    // For 70000 elements both ends are asked, 1094 is a sample and 1095 beside it is not; around
    // 2^15, 32766 and 32769 are asked while 32765 and 32770 are not.
    const print_case cases[] = {
        {17, EXACT_CHECK_LENGTH, true}, {0, 70000, true},      {69999, 70000, true}, {1094, 70000, true},
        {1095, 70000, false},           {32765, 70000, false}, {32766, 70000, true}, {32768, 70000, true},
        {32769, 70000, true},           {32770, 70000, false}, {65534, 70000, true}, {65537, 70000, true},
        {65538, 70000, false},
    };
    for (const print_case &c : cases)
        EXPECT_EQ(print_asks_get(c.index, c.size), c.asks) << c.index << " of " << c.size;
    int64_t asked = 0;
    for (int64_t index = 0; index < 70000; ++index)
        asked += print_asks_get(index, 70000);
    EXPECT_LE(asked, PRINT_SAMPLES + 10);
}

TEST(CheckReport, TheLineNamesTheCommandAndItsArgument)
{
    check_commands_start();
    check_command_begin('a');
    check_command_begin('r');
    check_command_argument("(1, 'ab')");
    check_finding finding;
    set_finding(&finding, CHECK_CALLBACK_PROTOCOL, {"comparator called with the probe first"});
    EXPECT_EQ(
        check_failure_line(finding),
        "ERROR: queue check failed at command 2 (r (1, 'ab')): callback protocol: comparator called with the "
        "probe first");
    // After the restart c is command 1 and the earlier argument is gone, so the line shows the
    // letter alone.
    check_commands_start();
    check_command_begin('c');
    set_finding(&finding, CHECK_INVARIANT, {"count is ", int64_t{2}, " but ", int64_t{0}, " nodes"});
    EXPECT_EQ(check_failure_line(finding),
              "ERROR: queue check failed at command 1 (c): invariant: count is 2 but 0 nodes");
}

// The value queue's checks see only its interface: an operation that did not
// happen stands for a queue whose operation changed the size wrongly.
TEST(IntqCheck, TheSizeChangesOnlyAsTheOperationMay)
{
    struct size_case {
        check_operation operation;
        bool push_first;
        const char *finding; // nullptr: holds
    };
    const size_case cases[] = {
        {CHECK_CLEAR, true, "size is 2 after clear of a queue of 2"},
        {CHECK_POP, true, "size is 2 after pop of a queue of 2"},
        {CHECK_POP, false, nullptr},
        {CHECK_SIZE, true, nullptr},
    };
    for (const size_case &c : cases) {
        intq_clear();
        if (c.push_first) {
            ASSERT_EQ(intq_push(4), 1);
            ASSERT_EQ(intq_push(9), 1);
        }
        // Nothing happens between begin and end, so the size stays as it was. At 2 that
        // contradicts clear and pop and suits size; a pop of an empty queue may leave it at 0.
        intq_watch_begin(c.operation);
        check_finding finding;
        const bool holds = intq_watch_end(&finding);
        if (c.finding == nullptr)
            EXPECT_TRUE(holds) << finding.what;
        else
            EXPECT_STREQ(holds ? "holds" : finding.what, c.finding);
    }
    // A push that the queue took, after the watch began.
    intq_watch_begin(CHECK_PUSH);
    // The last case left 4 and 9 queued, so this push takes the size from 2 to 3.
    intq_watch_argument(3);
    ASSERT_EQ(intq_push(3), 1);
    check_finding finding;
    EXPECT_TRUE(intq_watch_end(&finding)) << finding.what;
    // A negative push grows nothing.
    intq_watch_begin(CHECK_PUSH);
    // The watch is told -3 while 3 is pushed, so the size goes from 3 to 4 where a push of -3 has
    // to leave it at 3.
    intq_watch_argument(-3);
    ASSERT_EQ(intq_push(3), 1);
    ASSERT_FALSE(intq_watch_end(&finding));
    EXPECT_STREQ(finding.what, "size is 4 after push of a queue of 3");
    intq_clear();
}

// Print shows a long value queue at the indices it does not ask get for from the
// values that the commands and the queue's sizes say it holds: they must be
// get's answers, after every kind of command that changes them.
TEST(IntqCheck, APrintOfALongQueueShowsWhatGetGives)
{
    intq_clear();
    intq_checks_start();
    const auto command = [](char letter, check_operation operation, int32_t value, int (*action)(int32_t)) {
        intq_checks_begin(letter, operation);
        intq_checks_argument(value);
        action(value);
        intq_checks_end();
    };
    // The 900 are a margin: the erase of 3 removes about a seventh of the queue and the pops three
    // more, and the rest must stay above the exact length.
    const int32_t length = EXACT_CHECK_LENGTH + 900;
    // Every seventh value is a 3, at i = 3, 10, 17 and so on, and the others lie between 10 and
    // 59, so the erase takes elements from all along the queue.
    for (int32_t i = 0; i < length; ++i)
        command('a', CHECK_PUSH, i % 7 == 3 ? 3 : 10 + i % 50, intq_push);
    command('i', CHECK_INSERT, 30, intq_insert);
    command('i', CHECK_INSERT, 5000, intq_insert);
    command('r', CHECK_ERASE, 3, intq_erase);
    // Pop takes no argument, so it cannot go through command, which reports one.
    for (int i = 0; i < 3; ++i) {
        intq_checks_begin('g', CHECK_POP);
        intq_pop();
        intq_checks_end();
    }
    const int32_t size = intq_size();
    // At the exact length or below, print asks get for the indices, and the comparison would prove
    // nothing.
    ASSERT_GT(size, EXACT_CHECK_LENGTH);
    int32_t differing = 0;
    // Mismatches are counted, so a broken queue gives one message, not thousands.
    for (int32_t index = 0; index < size; ++index)
        differing += intq_checks_item(index, size) != intq_get(index);
    EXPECT_EQ(differing, 0);
    intq_clear();
}

} // namespace
