#include "driver/command_loop.h"

#include <cstdlib>
#include <string_view>

#include "driver/stream.h"

namespace {

struct loop_context {
    queue_t *queue;
    const element_binding &binding;
};

loop_context &context_of(void *context) { return *static_cast<loop_context *>(context); }

// A fatal status for an argument that did not parse: a read error is reported as such.
int parse_failure() { return in_failed() ? STATUS_UNEXPECTED_INPUT : STATUS_INT_NOT_PARSED; }

void write_result_line(std::string_view label, const element_binding &binding, const void *element,
                       int result)
{
    out_text(label);
    binding.format_element(element);
    out_text(result != 0 ? std::string_view(" RETURN VALUE 1") : std::string_view(" RETURN VALUE 0"));
    out_end_line();
}

// Push and insert alike: the queue takes the element, or it is released after its line.
int store(void *context, int (*operation)(queue_t *, void *), std::string_view label)
{
    loop_context &loop = context_of(context);
    void *element = nullptr;
    switch (loop.binding.read_element(false, &element)) {
    case READ_NOTHING:
        return STATUS_CONTINUE;
    case READ_PARSE_FAILED:
        return parse_failure();
    case READ_ELEMENT:
        break;
    }
    const int result = operation(loop.queue, element);
    write_result_line(label, loop.binding, element, result);
    if (result == 0)
        loop.binding.dispose_element(element);
    return STATUS_CONTINUE;
}

int push_command(void *context) { return store(context, queue_push, "QUEUE PUSH "); }

int insert_command(void *context) { return store(context, queue_insert, "QUEUE INSERT "); }

int pop_command(void *context)
{
    loop_context &loop = context_of(context);
    void *element = queue_pop(loop.queue);
    if (element == nullptr) {
        out_text("QUEUE POP VALUE 'NULL'");
        out_end_line();
        return STATUS_CONTINUE;
    }
    out_text("QUEUE POP VALUE ");
    loop.binding.format_element(element);
    out_end_line();
    loop.binding.dispose_element(element);
    return STATUS_CONTINUE;
}

int erase_command(void *context)
{
    loop_context &loop = context_of(context);
    void *probe = nullptr;
    switch (loop.binding.read_element(true, &probe)) {
    case READ_NOTHING:
        return STATUS_CONTINUE;
    case READ_PARSE_FAILED:
        return parse_failure();
    case READ_ELEMENT:
        break;
    }
    const int result = queue_erase(loop.queue, probe);
    write_result_line("QUEUE ERASE ", loop.binding, probe, result);
    if (!loop.binding.borrowed_probe)
        loop.binding.dispose_element(probe);
    return STATUS_CONTINUE;
}

void print_item(void *context, int32_t index, const void *element)
{
    out_text("QUEUE PRINT ITEM[");
    out_int(index);
    out_text("] = ");
    context_of(context).binding.format_element(element);
    out_end_line();
}

// One walk from head to tail: a print costs time linear in the queue's length.
int print_command(void *context)
{
    loop_context &loop = context_of(context);
    queue_for_each(loop.queue, print_item, &loop);
    return STATUS_CONTINUE;
}

int size_command(void *context)
{
    out_text("QUEUE SIZE: ");
    out_int(queue_size(context_of(context).queue));
    out_end_line();
    return STATUS_CONTINUE;
}

int clear_command(void *context)
{
    out_text("QUEUE CLEAR");
    out_end_line();
    queue_clear(context_of(context).queue);
    return STATUS_CONTINUE;
}

int quit_command(void *)
{
    out_text("EXIT");
    out_end_line();
    return STATUS_OK;
}

constexpr command_table generic_commands = [] {
    command_table table{};
    table.actions['a' - 'a'] = push_command;
    table.actions['c' - 'a'] = clear_command;
    table.actions['g' - 'a'] = pop_command;
    table.actions['i' - 'a'] = insert_command;
    table.actions['p' - 'a'] = print_command;
    table.actions['q' - 'a'] = quit_command;
    table.actions['r' - 'a'] = erase_command;
    table.actions['s' - 'a'] = size_command;
    return table;
}();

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
