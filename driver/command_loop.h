// The command interpreter of the generic-queue programs: it binds the reading
// frame to a generic queue and to one element kind.
#ifndef DRIVER_COMMAND_LOOP_H
#define DRIVER_COMMAND_LOOP_H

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

// Runs the commands of standard input on the queue (which may be absent) and gives
// the exit status. The queue is left as the commands made it.
int command_loop(queue_t *queue, const element_binding &binding);

// The whole program entry: create and configure the queue, run the loop, clear
// and release the queue, write out the output, and give the exit status.
int run_queue_program(const element_binding &binding);

#endif
