#include "basic/intq_checks.h"

#include <charconv>
#include <string_view>

#include "basic/intq.h"

namespace {

const char *const operation_names[] = {"push", "insert", "pop", "erase", "print", "size", "clear"};

struct intq_watch_state {
    intq_operation operation;
    bool argument_read;
    int32_t argument;
    int32_t size_before;
};

intq_watch_state watch{INTQ_SIZE, false, 0, 0};

// How the size may change: a push or insert of a value the queue stores adds one
// (or none, when its node could not be allocated); pop takes one from a queue that
// has one; erase takes any number; clear leaves none; the others change nothing.
bool check_size_change(int32_t size, check_finding *finding)
{
    const int64_t change = int64_t{size} - watch.size_before;
    bool allowed = change == 0;
    switch (watch.operation) {
    case INTQ_PUSH:
    case INTQ_INSERT:
        allowed = change == 0 || (change == 1 && watch.argument_read && watch.argument >= 0);
        break;
    case INTQ_POP:
        allowed = change == (watch.size_before > 0 ? -1 : 0);
        break;
    case INTQ_ERASE:
        allowed = change <= 0;
        break;
    case INTQ_CLEAR:
        allowed = size == 0;
        break;
    case INTQ_PRINT:
    case INTQ_SIZE:
        break;
    }
    if (allowed)
        return true;
    return set_finding(finding, CHECK_INVARIANT,
                       {"size is ", int64_t{size}, " after ", operation_names[watch.operation],
                        " of a queue of ", int64_t{watch.size_before}});
}

} // namespace

void intq_watch_begin(intq_operation operation)
{
    watch = intq_watch_state{operation, false, 0, intq_size()};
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
    if (intq_get(-1) != -1)
        return set_finding(finding, CHECK_INVARIANT, {"intq_get at -1 gives a value"});
    if (intq_get(size) != -1)
        return set_finding(finding, CHECK_INVARIANT, {"intq_get at the size gives a value"});
    // A stored value is never negative, so -1 below the size is a missing node.
    if (size > 0 && (intq_get(0) < 0 || intq_get(size - 1) < 0))
        return set_finding(finding, CHECK_INVARIANT, {"intq_get below the size gives -1"});
    return true;
}

void intq_checks_start() { check_commands_start(); }

void intq_checks_begin(char letter, intq_operation operation)
{
    check_command_begin(letter);
    intq_watch_begin(operation);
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
