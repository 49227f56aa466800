#include "basic/plain_command_loop.h"

#include "driver/command_watch.h"
#include "io/scan_int.h"

namespace {

// Push, insert and erase alike: one "%i" argument, passed by value, and its result
// line with the value as it was read, negative values included.
int value_command(int (*operation)(int32_t), std::string_view label)
{
    int32_t value = 0;
    if (!scan_int(&value))
        return argument_failure();
    intq_watch::argument(value);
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

void print_item(void *, int32_t index, int32_t value) { write_value_item_line(index, value); }

// By default one walk from head to tail: a print costs time linear in the queue's
// length, and every index below the size has its line.
int print_command(void *, const void *)
{
    intq_watch::print(print_item, nullptr);
    return STATUS_CONTINUE;
}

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

constexpr command_actions basic_commands = {push_command,  insert_command, pop_command,  erase_command,
                                            print_command, size_command,   clear_command};

} // namespace

int plain_command_loop() { return run_reading_frame<intq_watch>(basic_commands, nullptr, nullptr); }

int run_basic_program()
{
    const int status = plain_command_loop();
    intq_clear();
    return finish_output(status);
}
