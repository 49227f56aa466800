// The command interpreter of the generic-queue programs: it binds the reading
// frame to a generic queue and to one element kind.
#ifndef DRIVER_COMMAND_LOOP_H
#define DRIVER_COMMAND_LOOP_H

#include <cstdlib>

#include "driver/command_watch.h"
#include "driver/reading_frame.h"
#include "driver/result_lines.h"
#include "queue/queue.h"

enum read_status {
    READ_ELEMENT,      // an element was read
    READ_NOTHING,      // no element: the command is dropped without a line
    READ_PARSE_FAILED, // the integer argument did not parse: a fatal error
};

// How the interpreter reads, writes, compares and releases the elements of one kind.
struct element_binding {
    // Reads the argument of a, i or r from the byte after the command letter. A new
    // element is the interpreter's; a probe is the binding's when borrowed_probe is set.
    read_status (*read_element)(bool for_probe, void **element);
    // Puts the element's text at next, which has ELEMENT_TEXT_ROOM bytes of room
    // inside the result line being built, and gives the byte after it.
    element_format format_element;
    dispose_fn dispose_element;
    compare_fn compare_elements;
    bool borrowed_probe;
};

// The actions of the generic-queue programs, on the queue and the binding. They
// are always inline in the loop, where a program's constant binding makes their
// calls of its element functions direct, to be inlined in turn.
namespace generic_commands {

[[gnu::always_inline]] inline queue_t *queue_of(void *state) { return static_cast<queue_t *>(state); }

[[gnu::always_inline]] inline const element_binding &binding_of(const void *constants)
{
    return *static_cast<const element_binding *>(constants);
}

// Reads the argument of a, i or r: true with the element; false when the command
// ends without one, with the status to give (STATUS_CONTINUE for a dropped command).
[[gnu::always_inline]] inline bool read_argument(const element_binding &binding, bool for_probe,
                                                 void **element, int *status)
{
    switch (binding.read_element(for_probe, element)) {
    case READ_ELEMENT:
        queue_watch::argument(*element);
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
[[gnu::always_inline]] inline int store(queue_t *queue, const element_binding &binding,
                                        int (*operation)(queue_t *, void *), std::string_view label)
{
    void *element; // set when an element is read
    int status = STATUS_CONTINUE;
    if (!read_argument(binding, false, &element, &status))
        return status;
    const int result = operation(queue, element);
    write_argument_line(label, binding.format_element, element, result);
    if (result == 0)
        binding.dispose_element(element);
    return STATUS_CONTINUE;
}

[[gnu::always_inline]] inline int push_command(void *state, const void *constants)
{
    return store(queue_of(state), binding_of(constants), queue_push, PUSH_LABEL);
}

[[gnu::always_inline]] inline int insert_command(void *state, const void *constants)
{
    return store(queue_of(state), binding_of(constants), queue_insert, INSERT_LABEL);
}

[[gnu::always_inline]] inline int pop_command(void *state, const void *constants)
{
    const element_binding &binding = binding_of(constants);
    void *element = queue_pop(queue_of(state));
    write_pop_line(binding.format_element, element);
    if (element != nullptr)
        binding.dispose_element(element);
    return STATUS_CONTINUE;
}

[[gnu::always_inline]] inline int erase_command(void *state, const void *constants)
{
    const element_binding &binding = binding_of(constants);
    void *probe = nullptr;
    int status = STATUS_CONTINUE;
    if (!read_argument(binding, true, &probe, &status))
        return status;
    const int result = queue_erase(queue_of(state), probe);
    write_argument_line(ERASE_LABEL, binding.format_element, probe, result);
    if (!binding.borrowed_probe)
        binding.dispose_element(probe);
    return STATUS_CONTINUE;
}

inline void print_item(void *binding, int32_t index, const void *element)
{
    write_item_line(index, binding_of(binding).format_element, element);
}

// By default one walk from head to tail: a print costs time linear in the queue's length.
[[gnu::always_inline]] inline int print_command(void *state, const void *constants)
{
    queue_watch::print(queue_of(state), print_item, const_cast<void *>(constants));
    return STATUS_CONTINUE;
}

[[gnu::always_inline]] inline int size_command(void *state, const void *)
{
    write_size_line(queue_size(queue_of(state)));
    return STATUS_CONTINUE;
}

[[gnu::always_inline]] inline int clear_command(void *state, const void *)
{
    write_clear_line();
    queue_clear(queue_of(state));
    return STATUS_CONTINUE;
}

constexpr command_actions actions = {push_command,  insert_command, pop_command,  erase_command,
                                     print_command, size_command,   clear_command};

} // namespace generic_commands

// Runs the commands of standard input on the queue (which may be absent) and gives
// the exit status. The queue is left as the commands made it.
[[gnu::always_inline]] inline int command_loop(queue_t *queue, const element_binding &binding)
{
    return run_reading_frame<queue_watch>(generic_commands::actions, queue, &binding);
}

// The whole program entry: create and configure the queue, run the loop, clear
// and release the queue, write out the output, and give the exit status.
[[gnu::always_inline]] inline int run_queue_program(const element_binding &binding)
{
    queue_t *queue = queue_create();
    if (queue != nullptr)
        queue_watch::install(queue, binding.dispose_element, binding.compare_elements,
                             binding.format_element);
    const int status = command_loop(queue, binding);
    queue_clear(queue);
    std::free(queue);
    return finish_output(status);
}

#endif
