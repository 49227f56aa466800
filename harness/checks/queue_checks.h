// The checks of a generic queue under test, after every command: the queue's
// record against its invariants, get at the edges, and every call the queue made
// of its comparator and disposer during the command against the callback protocol.
// Nothing here allocates.
#ifndef HARNESS_CHECKS_QUEUE_CHECKS_H
#define HARNESS_CHECKS_QUEUE_CHECKS_H

#include <cstdint>

#include "harness/checks/check_report.h"
#include "queue/queue.h"

// The record read as the interface defines it: count, the nodes reachable from
// head, tail, the elements. True when it holds; an absent queue always holds.
// Without WHOLE only what needs no walk of the nodes is checked.
bool check_queue_record(const queue_t *queue, check_finding *finding, bool whole = true);

// queue_get at -1 and at the size gives nothing and at 0 and the size - 1 the
// head's and the tail's elements, and queue_size gives count; on a record that
// check_queue_record accepted. Without WHOLE, get only at 0.
bool check_queue_edges(queue_t *queue, check_finding *finding, bool whole = true);

// One command's watch. watch_begin notes the elements queued, head to tail (on a
// record that holds); the queue's calls of its callbacks are then told to the
// watch, in the order they come; watch_end checks them against the elements
// queued afterwards. The calls are checked only when calls_watched says every one
// is told, and not beyond WATCH_CAPACITY queued elements. A watch that is not
// WHOLE walks no list (harness/checks/check_schedule.h): it checks the record's ends and
// the calls that need no list of the elements.
constexpr int32_t WATCH_CAPACITY = int32_t{1} << 17;
void watch_begin(check_operation operation, const queue_t *queue, bool calls_watched, bool whole = true);
// The new element of a push or insert, or the probe of an erase, once read.
void watch_argument(const void *element);
void watch_compare_call(const void *queued, const void *other, int32_t result);
// Told before the disposer runs; false when this call breaks the protocol
// already, and then the element must not be released.
bool watch_dispose_call(const void *element, check_finding *finding);
// The record, the edges and the protocol after the command.
bool watch_end(queue_t *queue, check_finding *finding);

// The drivers' side in a build with a queue under test. queue_checks_start begins
// a run of commands, counted from 1. queue_checks_install installs logging wrappers
// of the element kind's disposer and comparator (in that order) into the queue;
// the calls of a queue without them are not checked.
void queue_checks_start();
void queue_checks_install(queue_t *queue, dispose_fn dispose, compare_fn compare,
                          unsigned char *(*format)(unsigned char *next, const void *element));
// The command whose letter was just read begins; its argument is told with
// queue_checks_argument once read, and after the command queue_checks_end checks
// it and ends the program with check_failed on a broken rule.
void queue_checks_begin(char letter, check_operation operation, const queue_t *queue);
void queue_checks_argument(const void *element);
void queue_checks_end(queue_t *queue);

#endif
