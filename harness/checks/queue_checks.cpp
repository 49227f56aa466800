#include "harness/checks/queue_checks.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <string_view>

#include "harness/checks/check_schedule.h"

namespace {

struct compare_call {
    const void *queued;
    const void *other;
    int32_t result;
};

// A disposer's call, placed among the comparator's by how many came before it.
struct dispose_call {
    const void *element;
    int64_t compares_before;
};

// A queued element and its place from the head.
struct placed_element {
    const void *element;
    int32_t place;
};

// What one command's watch has seen so far; in static storage, as is all below.
struct watch_state {
    check_operation operation;
    bool whole;          // the checks that walk the whole queue run (harness/checks/check_schedule.h)
    bool listed;         // before holds the elements: a whole watch of insert, erase or clear
    bool complete;       // the queue was within WATCH_CAPACITY, so its calls are checked
    bool record_checked; // the record was checked after the command before
    const void *argument;
    const void *head_before; // the head's element, or null
    int32_t before_count;
    int64_t call_count;    // every comparator call, also those beyond the log
    int32_t dispose_count; // each queued element is disposed of once at most
};

watch_state watch{CHECK_SIZE, true, false, false, false, nullptr, nullptr, 0, 0, 0};
const void *before[WATCH_CAPACITY];           // head to tail
placed_element sorted_before[WATCH_CAPACITY]; // the same, by address
bool disposed[WATCH_CAPACITY];                // by place in sorted_before
const void *sorted_after[WATCH_CAPACITY];     // by address after erase and clear
int32_t after_count = 0;
// Insert and erase call the comparator at most once per queued element; the
// two spare entries show the first call too many.
compare_call logged_calls[WATCH_CAPACITY + 2];
dispose_call logged_disposals[WATCH_CAPACITY];

// The place of the element among the sorted ones, or -1.
int32_t find(const void *const *sorted, int32_t count, const void *element)
{
    const void *const *end = sorted + count;
    const void *const *place = std::lower_bound(sorted, end, element, std::less<const void *>());
    return place != end && *place == element ? static_cast<int32_t>(place - sorted) : -1;
}

bool by_address(const placed_element &a, const placed_element &b)
{
    return std::less<const void *>()(a.element, b.element);
}

// The place of the element among sorted_before, or -1.
int32_t find_before(const void *element)
{
    const placed_element *begin = sorted_before;
    const placed_element *end = begin + watch.before_count;
    const placed_element *place = std::lower_bound(begin, end, placed_element{element, 0}, by_address);
    return place != end && place->element == element ? static_cast<int32_t>(place - sorted_before) : -1;
}

// The elements from head to tail into elements, at most WATCH_CAPACITY; -1 when
// there are more. On a record that holds, so the walk ends.
int32_t read_elements(const queue_t *queue, const void **elements)
{
    int32_t count = 0;
    for (const queue_node_t *node = queue != nullptr ? queue->head : nullptr; node != nullptr;
         node = node->next) {
        if (count == WATCH_CAPACITY)
            return -1;
        elements[count++] = node->element;
    }
    return count;
}

// Erase and clear release what they remove; no other operation calls the disposer.
bool removes(check_operation operation) { return operation == CHECK_ERASE || operation == CHECK_CLEAR; }

const char *count_word(int64_t count) { return count == 1 ? " node is" : " nodes are"; }

// "once" or "N times", into the finding's parts.
bool set_calls_finding(check_finding *finding, int64_t calls, int32_t queued)
{
    if (calls == 1)
        return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                           {"comparator called once for ", int64_t{queued}, " queued elements"});
    return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                       {"comparator called ", calls, " times for ", int64_t{queued},
                        queued == 1 ? " queued element" : " queued elements"});
}

// Insert: the queued elements from the head up to and including the first one
// not greater than the new element, once each, in order; a refused insert may
// stop before that one.
bool check_insert_calls(bool placed, check_finding *finding)
{
    const void *element = watch.argument;
    for (int64_t i = 0; i < watch.call_count; ++i) {
        if (i > 0 && logged_calls[i - 1].result <= 0)
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                               {"comparator called behind the first element not greater"});
        if (i >= watch.before_count)
            return set_calls_finding(finding, watch.call_count, watch.before_count);
        const compare_call &call = logged_calls[i];
        if (call.queued == element)
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                               {"comparator called with the new element first"});
        if (call.other != element)
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                               {"comparator not called with the new element second"});
        if (watch.listed && call.queued != before[i])
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                               {"comparator not called head to tail, once for each element"});
    }
    // Where the element went is known only from a walk of the queue.
    if (!watch.listed)
        return true;
    const bool reached_place = watch.call_count == watch.before_count ||
                               (watch.call_count > 0 && logged_calls[watch.call_count - 1].result <= 0);
    if (placed && !reached_place)
        return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                           {"element placed before comparing up to the first element not greater"});
    return true;
}

// Erase: every queued element, head to tail, once each, the probe second.
bool check_erase_calls(check_finding *finding)
{
    const void *probe = watch.argument;
    for (int64_t i = 0; i < watch.call_count; ++i) {
        if (i >= watch.before_count)
            return set_calls_finding(finding, watch.call_count, watch.before_count);
        const compare_call &call = logged_calls[i];
        if (call.queued == probe)
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL, {"comparator called with the probe first"});
        if (call.other != probe)
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                               {"comparator not called with the probe second"});
        if (call.queued != before[i])
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                               {"comparator not called head to tail, once for each element"});
    }
    if (watch.call_count < watch.before_count)
        return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                           {"comparator called for ", watch.call_count, " of ", int64_t{watch.before_count},
                            " queued elements"});
    return true;
}

// The disposer's calls among the comparator's, now that the comparator's calls are
// known to go head to tail: erase releases each element it removes between its own
// comparison and the next one; clear releases them head to tail.
bool check_disposal_order(check_finding *finding)
{
    int32_t last_place = -1;
    for (int32_t i = 0; i < watch.dispose_count; ++i) {
        const dispose_call &call = logged_disposals[i];
        const int32_t place = sorted_before[find_before(call.element)].place;
        if (watch.operation == CHECK_CLEAR && place < last_place)
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                               {"clear disposed of the elements out of order"});
        last_place = place;
        if (watch.operation != CHECK_ERASE)
            continue;
        if (call.compares_before <= place)
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                               {"disposer called before the comparator reached the element"});
        if (call.compares_before > int64_t{place} + 1)
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                               {"disposer called after the walk had moved on"});
    }
    return true;
}

bool check_protocol(check_finding *finding)
{
    const check_operation operation = watch.operation;
    const bool compares =
        (operation == CHECK_INSERT || operation == CHECK_ERASE) && watch.argument != nullptr;
    if (!compares && watch.call_count > 0)
        return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                           {"comparator called in ", operation_name(operation)});
    if (operation == CHECK_INSERT && compares) {
        const void *const *begin = sorted_after;
        const void *const *end = begin + after_count;
        return check_insert_calls(std::find(begin, end, watch.argument) != end, finding);
    }
    // Erase and clear walk the queue, so their watch is always listed.
    if (!watch.listed)
        return true;
    if (operation == CHECK_ERASE && compares && !check_erase_calls(finding))
        return false;
    // The disposer's calls were checked one by one as they came (watch_dispose_call),
    // where those of the other operations fail; what is left is their order, and
    // what erase and clear disposed of against what left the queue.
    if (!removes(operation))
        return true;
    if ((operation == CHECK_CLEAR || compares) && !check_disposal_order(finding))
        return false;
    for (int32_t i = 0; i < watch.before_count; ++i) {
        const bool kept = find(sorted_after, after_count, sorted_before[i].element) >= 0;
        if (disposed[i] && kept)
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                               {"disposer called for an element still queued"});
        if (!disposed[i] && !kept)
            return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                               {"disposer not called for a removed element"});
    }
    return true;
}

// What the record says at its ends, with no walk: the part of check_queue_record
// that costs nothing per element.
bool check_record_ends(const queue_t *queue, check_finding *finding)
{
    const int32_t count = queue->count;
    if (count == 0 && queue->head != nullptr)
        return set_finding(finding, CHECK_INVARIANT, {"count is 0 but head is not null"});
    if (count > 0 && queue->head == nullptr)
        return set_finding(finding, CHECK_INVARIANT,
                           {"count is ", int64_t{count}, " but 0 nodes are reachable from head"});
    if (count == 0 && queue->tail != nullptr)
        return set_finding(finding, CHECK_INVARIANT, {"tail is not null in an empty queue"});
    if (count > 0 && queue->tail == nullptr)
        return set_finding(finding, CHECK_INVARIANT, {"tail is null in a non-empty queue"});
    if (count > 0 && queue->head->element == nullptr)
        return set_finding(finding, CHECK_INVARIANT, {"node 0 holds a null element"});
    return true;
}

} // namespace

bool check_queue_record(const queue_t *queue, check_finding *finding, bool whole)
{
    if (queue == nullptr)
        return true;
    const int32_t count = queue->count;
    if (count < 0)
        return set_finding(finding, CHECK_INVARIANT, {"count is negative (", int64_t{count}, ")"});
    if (!whole)
        return check_record_ends(queue, finding);
    // The tail's next is read before any walk follows it: a next never set holds
    // whatever the allocator left there, which no walk may follow.
    const queue_node_t *counted_last = queue->head;
    for (int32_t place = 1; place < count && counted_last != nullptr; ++place)
        counted_last = counted_last->next;
    if (count > 0 && counted_last != nullptr && counted_last == queue->tail &&
        counted_last->next != nullptr) {
        // A next back into the list is a cycle, which the walk below names.
        bool back_into_list = false;
        const queue_node_t *node = queue->head;
        for (int32_t place = 0; place < count && !back_into_list; ++place, node = node->next)
            back_into_list = node == counted_last->next;
        if (!back_into_list)
            return set_finding(finding, CHECK_INVARIANT, {"the tail's next is not null"});
    }
    // Two walkers, one twice as fast, meet inside a cycle; without one the fast
    // walker reaches the end. Either way the walks below end.
    const queue_node_t *slow = queue->head;
    const queue_node_t *fast = queue->head;
    while (fast != nullptr && fast->next != nullptr) {
        slow = slow->next;
        fast = fast->next->next;
        if (slow == fast)
            return set_finding(finding, CHECK_INVARIANT, {"the nodes reachable from head form a cycle"});
    }
    int64_t reachable = 0;
    const queue_node_t *last = nullptr;
    bool tail_reached = false;
    for (const queue_node_t *node = queue->head; node != nullptr; node = node->next) {
        if (node->element == nullptr)
            return set_finding(finding, CHECK_INVARIANT, {"node ", reachable, " holds a null element"});
        tail_reached = tail_reached || node == queue->tail;
        last = node;
        ++reachable;
    }
    if (reachable != count)
        return set_finding(
            finding, CHECK_INVARIANT,
            {"count is ", int64_t{count}, " but ", reachable, count_word(reachable), " reachable from head"});
    if (count == 0) {
        if (queue->tail != nullptr)
            return set_finding(finding, CHECK_INVARIANT, {"tail is not null in an empty queue"});
        return true;
    }
    if (queue->tail == nullptr)
        return set_finding(finding, CHECK_INVARIANT, {"tail is null in a non-empty queue"});
    if (queue->tail != last)
        return set_finding(
            finding, CHECK_INVARIANT,
            {tail_reached ? "tail is not the last node" : "tail is not a node reachable from head"});
    return true;
}

bool check_queue_edges(queue_t *queue, check_finding *finding, bool whole)
{
    if (queue == nullptr)
        return true;
    const int32_t size = queue_size(queue);
    if (size != queue->count)
        return set_finding(finding, CHECK_INVARIANT,
                           {"queue_size gives ", int64_t{size}, " but count is ", int64_t{queue->count}});
    if (size > 0 && queue_get(queue, 0) != queue->head->element)
        return set_finding(finding, CHECK_INVARIANT, {"queue_get at 0 does not give the head's element"});
    // A get that walks until it finds the index walks the whole queue for -1.
    if (!whole)
        return true;
    if (queue_get(queue, -1) != nullptr)
        return set_finding(finding, CHECK_INVARIANT, {"queue_get at -1 gives an element"});
    if (queue_get(queue, size) != nullptr)
        return set_finding(finding, CHECK_INVARIANT, {"queue_get at the size gives an element"});
    if (size > 0 && queue_get(queue, size - 1) != queue->tail->element)
        return set_finding(finding, CHECK_INVARIANT,
                           {"queue_get at the size - 1 does not give the tail's element"});
    return true;
}

void watch_begin(check_operation operation, const queue_t *queue, bool calls_watched, bool whole)
{
    watch.operation = operation;
    watch.whole = whole;
    watch.argument = nullptr;
    watch.call_count = 0;
    watch.dispose_count = 0;
    watch.head_before = queue != nullptr && queue->head != nullptr ? queue->head->element : nullptr;
    // Push, pop, print and size call neither callback: what they may call needs no list.
    watch.listed = whole && (operation == CHECK_INSERT || removes(operation));
    if (!watch.listed) {
        // No list of the elements: only the calls that need none are checked.
        watch.complete = calls_watched && queue != nullptr && queue->count <= WATCH_CAPACITY;
        watch.before_count = queue != nullptr ? queue->count : 0;
        return;
    }
    const int32_t count = read_elements(queue, before);
    watch.complete = calls_watched && count >= 0;
    watch.before_count = count >= 0 ? count : 0;
    // Only the operations that dispose look elements up by address.
    if (!removes(operation))
        return;
    for (int32_t i = 0; i < watch.before_count; ++i)
        sorted_before[i] = placed_element{before[i], i};
    std::sort(sorted_before, sorted_before + watch.before_count, by_address);
    std::fill(disposed, disposed + watch.before_count, false);
}

void watch_argument(const void *element) { watch.argument = element; }

void watch_compare_call(const void *queued, const void *other, int32_t result)
{
    if (watch.call_count < WATCH_CAPACITY + 2)
        logged_calls[watch.call_count] = compare_call{queued, other, result};
    ++watch.call_count;
}

bool watch_dispose_call(const void *element, check_finding *finding)
{
    if (!watch.complete)
        return true;
    const check_operation operation = watch.operation;
    if ((operation == CHECK_PUSH || operation == CHECK_INSERT) && element == watch.argument)
        return set_finding(finding, CHECK_CALLBACK_PROTOCOL, {"disposer called for the new element"});
    if (operation == CHECK_POP && element != nullptr && element == watch.head_before)
        return set_finding(finding, CHECK_CALLBACK_PROTOCOL, {"disposer called for the popped element"});
    if (!removes(operation))
        return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                           {"disposer called in ", operation_name(operation)});
    if (operation == CHECK_ERASE && element == watch.argument)
        return set_finding(finding, CHECK_CALLBACK_PROTOCOL, {"disposer called for the probe"});
    const int32_t place = find_before(element);
    if (place < 0)
        return set_finding(finding, CHECK_CALLBACK_PROTOCOL,
                           {"disposer called for an element that was not queued"});
    if (disposed[place])
        return set_finding(finding, CHECK_CALLBACK_PROTOCOL, {"disposer called twice for one element"});
    disposed[place] = true;
    logged_disposals[watch.dispose_count++] = dispose_call{element, watch.call_count};
    return true;
}

bool watch_end(queue_t *queue, check_finding *finding)
{
    if (!check_queue_record(queue, finding, watch.whole))
        return false;
    if (watch.operation == CHECK_CLEAR && queue != nullptr && queue->count != 0)
        return set_finding(finding, CHECK_INVARIANT, {"queue not empty after clear"});
    if (!check_queue_edges(queue, finding, watch.whole))
        return false;
    if (!watch.complete)
        return true;
    after_count = watch.listed ? read_elements(queue, sorted_after) : 0;
    if (after_count < 0)
        return true;
    if (removes(watch.operation))
        std::sort(sorted_after, sorted_after + after_count, std::less<const void *>());
    return check_protocol(finding);
}

namespace {

dispose_fn element_dispose = nullptr;
compare_fn element_compare = nullptr;
unsigned char *(*installed_format)(unsigned char *next, const void *element) = nullptr;
bool watching = false; // inside a command: the queue's calls are the command's

void logged_dispose(void *element)
{
    if (watching) {
        check_finding finding;
        if (!watch_dispose_call(element, &finding))
            check_failed(finding);
    }
    element_dispose(element);
}

// The interface lets a comparator answer any negative or positive value; the
// element kinds' comparators answer -1, 0 or 1, so the queue is shown others too.
constexpr int32_t magnitudes[] = {2, 1, INT32_MAX, 1000, 65536, 1, 7};
size_t magnitude_turn = 0;

int32_t with_other_magnitude(int32_t result)
{
    if (result == 0)
        return 0;
    const int32_t magnitude = magnitudes[magnitude_turn];
    magnitude_turn = (magnitude_turn + 1) % (sizeof magnitudes / sizeof magnitudes[0]);
    // -INT32_MAX is INT32_MIN + 1, so that a queue may negate any answer.
    return result > 0 ? magnitude : -magnitude;
}

int32_t logged_compare(const void *queued, const void *other)
{
    const int32_t result = with_other_magnitude(element_compare(queued, other));
    if (watching)
        watch_compare_call(queued, other, result);
    return result;
}

check_schedule schedule;

} // namespace

void queue_checks_install(queue_t *queue, dispose_fn dispose, compare_fn compare,
                          unsigned char *(*format)(unsigned char *next, const void *element))
{
    element_dispose = dispose;
    element_compare = compare;
    installed_format = format;
    queue_set_dispose(queue, logged_dispose);
    queue_set_compare(queue, logged_compare);
}

void queue_checks_start()
{
    check_commands_start();
    schedule.start();
    magnitude_turn = 0;
    watch.record_checked = false;
}

void queue_checks_begin(char letter, check_operation operation, const queue_t *queue)
{
    check_command_begin(letter);
    check_finding finding;
    // The record that creation made is checked before it is first used; after
    // that, each command's own check has checked it.
    if (!watch.record_checked && !check_queue_record(queue, &finding))
        check_failed(finding);
    watch.record_checked = true;
    watch_begin(operation, queue,
                queue != nullptr && queue->compare == logged_compare && queue->dispose == logged_dispose,
                schedule.walks_due(queue != nullptr ? queue->count : 0, operation_walks(operation)));
    watching = true;
}

void queue_checks_argument(const void *element)
{
    watch_argument(element);
    if (installed_format == nullptr)
        return;
    unsigned char text[256];
    const unsigned char *end = installed_format(text, element);
    check_command_argument(
        std::string_view(reinterpret_cast<const char *>(text), static_cast<size_t>(end - text)));
}

void queue_checks_end(queue_t *queue)
{
    watching = false;
    check_finding finding;
    if (!watch_end(queue, &finding))
        check_failed(finding);
}
