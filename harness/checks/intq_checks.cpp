#include "harness/checks/intq_checks.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "basic/intq.h"
#include "harness/checks/check_schedule.h"

namespace {

struct intq_watch_state {
    check_operation operation;
    bool whole; // the checks that walk the queue run (harness/checks/check_schedule.h)
    bool argument_read;
    int32_t argument;
    int32_t size_before;
};

intq_watch_state watch{CHECK_SIZE, true, false, 0, 0};
check_schedule schedule;

// The values queued, head to tail, as the commands and the sizes the queue gave
// say, so that a print of a long queue need not ask get for every index: at
// values[first] to values[first + length - 1] while known.
constexpr int32_t KNOWN_CAPACITY = int32_t{1} << 17;
int32_t values[KNOWN_CAPACITY];
int32_t first = 0;
int32_t length = 0;
bool known = true;

// The command's change of the size, SIZE afterwards, as the values it made.
void follow(int32_t size)
{
    const int64_t change = int64_t{size} - watch.size_before;
    if (watch.operation == CHECK_CLEAR || size == 0) {
        first = length = 0;
        known = true;
        return;
    }
    if (!known || change == 0 || watch.operation == CHECK_PRINT || watch.operation == CHECK_SIZE)
        return;
    int32_t *begin = values + first;
    int32_t *end = begin + length;
    switch (watch.operation) {
    case CHECK_PUSH:
    case CHECK_INSERT:
        if (first + length == KNOWN_CAPACITY) {
            if (first == 0) {
                known = false;
                return;
            }
            std::copy(begin, end, values);
            begin = values;
            end = values + length;
            first = 0;
        }
        if (watch.operation == CHECK_PUSH) {
            *end = watch.argument;
        } else {
            // In front of the first value not greater, as the values are kept.
            int32_t *place = std::find_if(begin, end, [](int32_t v) { return v <= watch.argument; });
            std::copy_backward(place, end, end + 1);
            *place = watch.argument;
        }
        ++length;
        break;
    case CHECK_POP:
        ++first;
        --length;
        break;
    case CHECK_ERASE: {
        int32_t *kept = std::remove(begin, end, watch.argument);
        length = static_cast<int32_t>(kept - begin);
        break;
    }
    case CHECK_PRINT:
    case CHECK_SIZE:
    case CHECK_CLEAR:
        break;
    }
    known = length == size;
}

// How the size may change: a push or insert of a value the queue stores adds one
// (or none, when its node could not be allocated); pop takes one from a queue that
// has one; erase takes any number; clear leaves none; the others change nothing.
bool check_size_change(int32_t size, check_finding *finding)
{
    const int64_t change = int64_t{size} - watch.size_before;
    bool allowed = change == 0;
    switch (watch.operation) {
    case CHECK_PUSH:
    case CHECK_INSERT:
        allowed = change == 0 || (change == 1 && watch.argument_read && watch.argument >= 0);
        break;
    case CHECK_POP:
        allowed = change == (watch.size_before > 0 ? -1 : 0);
        break;
    case CHECK_ERASE:
        allowed = change <= 0;
        break;
    case CHECK_CLEAR:
        allowed = size == 0;
        break;
    case CHECK_PRINT:
    case CHECK_SIZE:
        break;
    }
    if (allowed)
        return true;
    return set_finding(finding, CHECK_INVARIANT,
                       {"size is ", int64_t{size}, " after ", operation_name(watch.operation),
                        " of a queue of ", int64_t{watch.size_before}});
}

} // namespace

void intq_watch_begin(check_operation operation, bool whole)
{
    watch = intq_watch_state{operation, whole, false, 0, intq_size()};
}

void intq_watch_argument(int32_t value)
{
    watch.argument_read = true;
    watch.argument = value;
}

bool intq_watch_end(check_finding *finding)
{
    const int32_t size = intq_size();
    if (size < 0)
        return set_finding(finding, CHECK_INVARIANT, {"intq_size gives ", int64_t{size}});
    if (!check_size_change(size, finding))
        return false;
    follow(size);
    // A stored value is never negative, so -1 below the size is a missing node.
    if (size > 0 && intq_get(0) < 0)
        return set_finding(finding, CHECK_INVARIANT, {"intq_get below the size gives -1"});
    // A get that walks until it finds the index walks the whole queue for -1.
    if (!watch.whole)
        return true;
    if (intq_get(-1) != -1)
        return set_finding(finding, CHECK_INVARIANT, {"intq_get at -1 gives a value"});
    if (intq_get(size) != -1)
        return set_finding(finding, CHECK_INVARIANT, {"intq_get at the size gives a value"});
    if (size > 0 && intq_get(size - 1) < 0)
        return set_finding(finding, CHECK_INVARIANT, {"intq_get below the size gives -1"});
    return true;
}

int32_t intq_checks_item(int32_t index, int32_t size)
{
    if (print_asks_get(index, size) || !known || length != size)
        return intq_get(index);
    return values[first + index];
}

void intq_checks_start()
{
    check_commands_start();
    schedule.start();
    first = length = 0;
    known = true;
}

void intq_checks_begin(char letter, check_operation operation)
{
    check_command_begin(letter);
    intq_watch_begin(operation, schedule.walks_due(intq_size(), operation_walks(operation)));
}

void intq_checks_argument(int32_t value)
{
    char digits[16];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    check_command_argument(std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
    intq_watch_argument(value);
}

void intq_checks_end()
{
    check_finding finding;
    if (!intq_watch_end(&finding))
        check_failed(finding);
}
