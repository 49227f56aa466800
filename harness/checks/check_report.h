// What the checks of a queue under test share: the command being checked, the
// finding that names a broken rule, and the one way out when a rule is broken.
// Nothing here allocates, so that the allocation-failure harness counts the
// queue's blocks alone.
#ifndef HARNESS_CHECKS_CHECK_REPORT_H
#define HARNESS_CHECKS_CHECK_REPORT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "driver/reading_frame.h"

constexpr const char *CHECK_INVARIANT = "invariant";
constexpr const char *CHECK_CALLBACK_PROTOCOL = "callback protocol";

// A broken rule: its class and a short fixed phrase; no class while none is broken.
struct check_finding {
    const char *check_class = nullptr;
    char what[128] = {};
};

// One part of a finding's phrase: text, or a number written in decimal.
struct finding_part {
    finding_part(const char *text_part) : text(text_part) {}
    finding_part(int64_t number_part) : text(nullptr), number(number_part) {}
    const char *text;
    int64_t number = 0;
};

// Sets the finding to the class and the phrase made of the parts; gives false,
// so that a check can end with `return set_finding(...)`.
bool set_finding(check_finding *finding, const char *check_class, std::initializer_list<finding_part> parts);

// The operation's name in a finding's phrase: push, insert, pop, ...
const char *operation_name(check_operation operation);
// Whether the operation walks the queue itself (erase, print and clear), so that
// the checks that walk it too run after it on a queue of any length.
constexpr bool operation_walks(check_operation operation)
{
    return operation == CHECK_ERASE || operation == CHECK_PRINT || operation == CHECK_CLEAR;
}

// A run of commands begins: they are counted from 1.
void check_commands_start();
// Counts the command whose letter was just read (from 1), with the letter as its text.
void check_command_begin(char letter);
// Adds the argument's text, as its result line shows it, to the command's text.
void check_command_argument(std::string_view text);

// Writes out the result lines so far, then "ERROR: queue check failed at command N
// (TEXT): CLASS: WHAT" to standard error, and ends the process at once with
// STATUS_CHECK_FAILED: the broken queue is neither cleared nor reported on.
[[noreturn]] void check_failed(const check_finding &finding);

// The line that check_failed writes, without its line feed (for the tests).
std::string_view check_failure_line(const check_finding &finding);

#endif
