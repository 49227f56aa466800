#include "driver/command_loop.h"

#include <cstdlib>

namespace {

// The actions that go through the binding are always inline in the loop, where a
// program's constant binding makes their calls of it direct.

struct loop_context {
    queue_t *queue;
    const element_binding &binding;
};

loop_context &context_of(void *context) { return *static_cast<loop_context *>(context); }

// Reads the argument of a, i or r: true with the element; false when the command
// ends without one, with the status to give (STATUS_CONTINUE for a dropped command).
[[gnu::always_inline]] inline bool read_argument(const element_binding &binding, bool for_probe,
                                                 void **element, int *status)
{
    switch (binding.read_element(for_probe, element)) {
    case READ_ELEMENT:
        return true;
    case READ_NOTHING:
        *status = STATUS_CONTINUE;
        return false;
    case READ_PARSE_FAILED:
        break;
    }
    *status = argument_failure();
    return false;
}

// Push and insert alike: the queue takes the element, or it is released after its line.
[[gnu::always_inline]] inline int store(void *context, int (*operation)(queue_t *, void *),
                                        std::string_view label)
{
    loop_context &loop = context_of(context);
    void *element; // set when an element is read
    int status = STATUS_CONTINUE;
    if (!read_argument(loop.binding, false, &element, &status))
        return status;
    const int result = operation(loop.queue, element);
    write_argument_line(label, loop.binding.format_element, element, result);
    if (result == 0)
        loop.binding.dispose_element(element);
    return STATUS_CONTINUE;
}

[[gnu::always_inline]] inline int push_command(void *context)
{
    return store(context, queue_push, PUSH_LABEL);
}

[[gnu::always_inline]] inline int insert_command(void *context)
{
    return store(context, queue_insert, INSERT_LABEL);
}

[[gnu::always_inline]] inline int pop_command(void *context)
{
    loop_context &loop = context_of(context);
    void *element = queue_pop(loop.queue);
    write_pop_line(loop.binding.format_element, element);
    if (element != nullptr)
        loop.binding.dispose_element(element);
    return STATUS_CONTINUE;
}

[[gnu::always_inline]] inline int erase_command(void *context)
{
    loop_context &loop = context_of(context);
    void *probe = nullptr;
    int status = STATUS_CONTINUE;
    if (!read_argument(loop.binding, true, &probe, &status))
        return status;
    const int result = queue_erase(loop.queue, probe);
    write_argument_line(ERASE_LABEL, loop.binding.format_element, probe, result);
    if (!loop.binding.borrowed_probe)
        loop.binding.dispose_element(probe);
    return STATUS_CONTINUE;
}

#ifdef QUEUE_UNDER_TEST
// A queue under test is asked for every index below its size, so that its get is
// driven too; one print then costs time quadratic in the queue's length.
int print_command(void *context)
{
    loop_context &loop = context_of(context);
    const int32_t size = queue_size(loop.queue);
    for (int32_t index = 0; index < size; ++index)
        write_item_line(index, loop.binding.format_element, queue_get(loop.queue, index));
    return STATUS_CONTINUE;
}
#else
void print_item(void *context, int32_t index, const void *element)
{
    write_item_line(index, context_of(context).binding.format_element, element);
}

// One walk from head to tail: a print costs time linear in the queue's length.
int print_command(void *context)
{
    queue_for_each(context_of(context).queue, print_item, context);
    return STATUS_CONTINUE;
}
#endif

int size_command(void *context)
{
    write_size_line(queue_size(context_of(context).queue));
    return STATUS_CONTINUE;
}

int clear_command(void *context)
{
    write_clear_line();
    queue_clear(context_of(context).queue);
    return STATUS_CONTINUE;
}

constexpr command_actions generic_commands = {push_command,  insert_command, pop_command,  erase_command,
                                              print_command, size_command,   clear_command};

} // namespace

int command_loop(queue_t *queue, const element_binding &binding)
{
    loop_context loop{queue, binding};
    return run_reading_frame(generic_commands, &loop);
}

int run_queue_program(const element_binding &binding)
{
    queue_t *queue = queue_create();
    if (queue != nullptr) {
        queue_set_dispose(queue, binding.dispose_element);
        queue_set_compare(queue, binding.compare_elements);
    }
    const int status = command_loop(queue, binding);
    queue_clear(queue);
    std::free(queue);
    return finish_output(status);
}
