#include "basic/plain_command_loop.h"

#include "io/scan_int.h"
#ifdef INTQ_UNDER_TEST
#include "basic/intq_checks.h"
#endif

namespace {

// Push, insert and erase alike: one "%i" argument, passed by value, and its result
// line with the value as it was read, negative values included.
int value_command(int (*operation)(int32_t), std::string_view label)
{
    int32_t value = 0;
    if (!scan_int(&value))
        return argument_failure();
#ifdef INTQ_UNDER_TEST
    intq_checks_argument(value);
#endif
    write_value_argument_line(label, value, operation(value));
    return STATUS_CONTINUE;
}

int push_command(void *, const void *) { return value_command(intq_push, PUSH_LABEL); }

int insert_command(void *, const void *) { return value_command(intq_insert, INSERT_LABEL); }

int erase_command(void *, const void *) { return value_command(intq_erase, ERASE_LABEL); }

int pop_command(void *, const void *)
{
    write_popped_value_line(intq_pop());
    return STATUS_CONTINUE;
}

#ifdef INTQ_UNDER_TEST
// A queue under test is asked for the indices that print_asks_get names, so that
// its get is driven too (basic/intq_checks.h); a print costs time quadratic in the
// length of a short queue only.
int print_command(void *, const void *)
{
    const int32_t size = intq_size();
    for (int32_t index = 0; index < size; ++index)
        write_value_item_line(index, intq_checks_item(index, size));
    return STATUS_CONTINUE;
}
#else
void print_item(void *, int32_t index, int32_t value) { write_value_item_line(index, value); }

// One walk from head to tail: a print costs time linear in the queue's length, and
// every index below the size has its line.
int print_command(void *, const void *)
{
    intq_for_each(print_item, nullptr);
    return STATUS_CONTINUE;
}
#endif

int size_command(void *, const void *)
{
    write_size_line(intq_size());
    return STATUS_CONTINUE;
}

int clear_command(void *, const void *)
{
    write_clear_line();
    intq_clear();
    return STATUS_CONTINUE;
}

#ifdef INTQ_UNDER_TEST
// A queue under test is checked after every command (basic/intq_checks.h).
template <char letter, intq_operation operation, command_action action>
int checked(void *state, const void *constants)
{
    intq_checks_begin(letter, operation);
    const int status = action(state, constants);
    intq_checks_end();
    return status;
}

constexpr command_actions basic_commands = {
    checked<'a', INTQ_PUSH, push_command>,   checked<'i', INTQ_INSERT, insert_command>,
    checked<'g', INTQ_POP, pop_command>,     checked<'r', INTQ_ERASE, erase_command>,
    checked<'p', INTQ_PRINT, print_command>, checked<'s', INTQ_SIZE, size_command>,
    checked<'c', INTQ_CLEAR, clear_command>};
#else
constexpr command_actions basic_commands = {push_command,  insert_command, pop_command,  erase_command,
                                            print_command, size_command,   clear_command};
#endif

} // namespace

int plain_command_loop()
{
#ifdef INTQ_UNDER_TEST
    intq_checks_start();
#endif
    return run_reading_frame(basic_commands, nullptr, nullptr);
}

int run_basic_program()
{
    const int status = plain_command_loop();
    intq_clear();
    return finish_output(status);
}
