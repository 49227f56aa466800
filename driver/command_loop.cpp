#include "driver/command_loop.h"

#include <cstdlib>
#include <string_view>

#include "io/output.h"
#ifdef QUEUE_UNDER_TEST
#include "driver/queue_checks.h"
#endif

namespace {

struct loop_context {
    queue_t *queue;
    const element_binding &binding;
};

loop_context &context_of(void *context) { return *static_cast<loop_context *>(context); }

// Every result line fits the room that out_line_begin makes.
static_assert(sizeof "QUEUE PRINT ITEM[-2147483648] = " - 1 + ELEMENT_TEXT_ROOM + 1 <= OUT_LINE_ROOM);
static_assert(sizeof "QUEUE INSERT  RETURN VALUE -2147483648\n" - 1 + ELEMENT_TEXT_ROOM + 1 <= OUT_LINE_ROOM);

// Inlined into each command, where its label is copied at a fixed size; as a
// call it costs bench W1 about 18 instructions per command (322 against 340).
inline void write_result_line(std::string_view label, const element_binding &binding, const void *element,
                              int result)
{
    unsigned char *next = binding.format_element(put_text(out_line_begin(), label), element);
    out_line_end(put_return_value(next, result));
}

// Reads the argument of a, i or r: true with the element; false when the command
// ends without one, with the status to give (STATUS_CONTINUE for a dropped command).
bool read_argument(const element_binding &binding, bool for_probe, void **element, int *status)
{
    switch (binding.read_element(for_probe, element)) {
    case READ_ELEMENT:
#ifdef QUEUE_UNDER_TEST
        queue_checks_argument(*element);
#endif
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
int store(void *context, int (*operation)(queue_t *, void *), std::string_view label)
{
    loop_context &loop = context_of(context);
    void *element; // set when an element is read
    int status = STATUS_CONTINUE;
    if (!read_argument(loop.binding, false, &element, &status))
        return status;
    const int result = operation(loop.queue, element);
    write_result_line(label, loop.binding, element, result);
    if (result == 0)
        loop.binding.dispose_element(element);
    return STATUS_CONTINUE;
}

int push_command(void *context) { return store(context, queue_push, PUSH_LABEL); }

int insert_command(void *context) { return store(context, queue_insert, INSERT_LABEL); }

int pop_command(void *context)
{
    loop_context &loop = context_of(context);
    void *element = queue_pop(loop.queue);
    unsigned char *next = put_text(out_line_begin(), POP_LABEL);
    if (element == nullptr) {
        out_line_end(put_text(next, "'NULL'\n"));
        return STATUS_CONTINUE;
    }
    next = loop.binding.format_element(next, element);
    *next++ = '\n';
    out_line_end(next);
    loop.binding.dispose_element(element);
    return STATUS_CONTINUE;
}

int erase_command(void *context)
{
    loop_context &loop = context_of(context);
    void *probe = nullptr;
    int status = STATUS_CONTINUE;
    if (!read_argument(loop.binding, true, &probe, &status))
        return status;
    const int result = queue_erase(loop.queue, probe);
    write_result_line(ERASE_LABEL, loop.binding, probe, result);
    if (!loop.binding.borrowed_probe)
        loop.binding.dispose_element(probe);
    return STATUS_CONTINUE;
}

void print_item(void *context, int32_t index, const void *element)
{
    unsigned char *next =
        context_of(context).binding.format_element(put_item_label(out_line_begin(), index), element);
    *next++ = '\n';
    out_line_end(next);
}

#ifdef QUEUE_UNDER_TEST
// A queue under test is asked for every index below its size, so that its get is
// driven too; one print then costs time quadratic in the queue's length.
int print_command(void *context)
{
    loop_context &loop = context_of(context);
    const int32_t size = queue_size(loop.queue);
    for (int32_t index = 0; index < size; ++index) {
        const void *element = queue_get(loop.queue, index);
        if (element != nullptr) {
            print_item(&loop, index, element);
            continue;
        }
        out_line_end(put_text(put_item_label(out_line_begin(), index), "'NULL'\n"));
    }
    return STATUS_CONTINUE;
}
#else
// One walk from head to tail: a print costs time linear in the queue's length.
int print_command(void *context)
{
    loop_context &loop = context_of(context);
    queue_for_each(loop.queue, print_item, &loop);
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

#ifdef QUEUE_UNDER_TEST
// A queue under test is checked after every command (driver/queue_checks.h).
template <char letter, check_operation operation, command_action action> int checked(void *context)
{
    queue_checks_begin(letter, operation, context_of(context).queue);
    const int status = action(context);
    queue_checks_end(context_of(context).queue);
    return status;
}

constexpr command_table generic_commands =
    make_command_table({checked<'a', CHECK_PUSH, push_command>, checked<'i', CHECK_INSERT, insert_command>,
                        checked<'g', CHECK_POP, pop_command>, checked<'r', CHECK_ERASE, erase_command>,
                        checked<'p', CHECK_PRINT, print_command>, checked<'s', CHECK_SIZE, size_command>,
                        checked<'c', CHECK_CLEAR, clear_command>});
#else
constexpr command_table generic_commands = make_command_table(
    {push_command, insert_command, pop_command, erase_command, print_command, size_command, clear_command});
#endif

} // namespace

int command_loop(queue_t *queue, const element_binding &binding)
{
    loop_context loop{queue, binding};
#ifdef QUEUE_UNDER_TEST
    queue_checks_start();
#endif
    return run_reading_frame(generic_commands, &loop);
}

int run_queue_program(const element_binding &binding)
{
    queue_t *queue = queue_create();
    if (queue != nullptr) {
#ifdef QUEUE_UNDER_TEST
        queue_checks_install(queue, binding.dispose_element, binding.compare_elements,
                             binding.format_element);
#else
        queue_set_dispose(queue, binding.dispose_element);
        queue_set_compare(queue, binding.compare_elements);
#endif
    }
    const int status = command_loop(queue, binding);
    queue_clear(queue);
    std::free(queue);
    return finish_output(status);
}
