// Whether the drivers check a queue under test is decided here alone: a build
// with a queue under test gives QUEUE_UNDER_TEST (generic queue) or INTQ_UNDER_TEST
// (integer value queue) to all its code (cmake/outside_queue.cmake), and the checked-queue library
// (harness/checks/checked_queue.cpp, checked_intq.cpp) then defines the watches.
// Otherwise every watch is an inline no-op, and print walks the queue once.
#ifndef DRIVER_COMMAND_WATCH_H
#define DRIVER_COMMAND_WATCH_H

#include <cstdint>

#include "basic/intq.h"
#include "driver/reading_frame.h"
#include "driver/result_lines.h"
#include "queue/queue.h"

// The generic-queue programs' watch: start begins a run of commands, install sets
// the element kind's callbacks, begin and end enclose every command (STATE is the
// queue), argument is told a command's element once read, and print lends the
// queued elements, head to tail, to the visitor.
#ifdef QUEUE_UNDER_TEST
struct queue_watch {
    static void start();
    static void install(queue_t *queue, dispose_fn dispose, compare_fn compare, element_format format);
    static void begin(char letter, check_operation operation, void *state);
    static void argument(const void *element);
    static void end(void *state);
    static void print(queue_t *queue, queue_visit_fn visit, void *context);
};
#else
struct queue_watch {
    static void start() {}
    static void install(queue_t *queue, dispose_fn dispose, compare_fn compare, element_format)
    {
        queue_set_dispose(queue, dispose);
        queue_set_compare(queue, compare);
    }
    static void begin(char, check_operation, void *) {}
    static void argument(const void *) {}
    static void end(void *) {}
    static void print(queue_t *queue, queue_visit_fn visit, void *context)
    {
        queue_for_each(queue, visit, context);
    }
};
#endif

// The same for queue-basic, whose one queue has no object.
#ifdef INTQ_UNDER_TEST
struct intq_watch {
    static void start();
    static void begin(char letter, check_operation operation, void *state);
    static void argument(int32_t value);
    static void end(void *state);
    static void print(intq_visit_fn visit, void *context);
};
#else
struct intq_watch {
    static void start() {}
    static void begin(char, check_operation, void *) {}
    static void argument(int32_t) {}
    static void end(void *) {}
    static void print(intq_visit_fn visit, void *context) { intq_for_each(visit, context); }
};
#endif

#endif
