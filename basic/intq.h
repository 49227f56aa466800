/* Integer value queue: the one process-wide queue of non-negative integers.
 *
 * There is no queue object: every operation works on the same single list, which
 * is valid and empty at program start and after intq_clear. Values are held by
 * value in nodes that the queue allocates with malloc and releases with free; no
 * node ever leaves these operations. Because a stored value is never negative,
 * -1 stands for a missing value. Operations never print and never end the program.
 * Not re-entrant: one thread only.
 *
 * The header is C as well as C++, and the functions have C linkage, so that a
 * queue written in either language links with the driver. */
#ifndef BASIC_INTQ_H
#define BASIC_INTQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Append at the tail; 1 on success. A negative value or no memory for its node
 * gives 0 and changes nothing. */
int intq_push(int32_t value);

/* Remove the head and give its value, releasing its node; -1 when the queue is empty. */
int32_t intq_pop(void);

/* Place the value in front of the first queued value not greater than it, or at
 * the tail; 1 on success. A negative value or no memory gives 0 and changes nothing. */
int intq_insert(int32_t value);

/* Remove and release every node holding the value; 1 when at least one was removed,
 * else 0. Any probe is allowed; a negative one matches nothing. */
int intq_erase(int32_t value);

/* The value at the index (0 for the head), left queued; -1 when there is none. */
int32_t intq_get(int32_t index);

/* The number of values. */
int32_t intq_size(void);

/* Release every node and return the queue to its starting state. */
void intq_clear(void);

/* This project's addition, which another implementation need not have: lend each
 * value in turn, head to tail, with its index; the walk keeps no state in the
 * queue and allocates nothing. The visitor must not change the queue. */
typedef void (*intq_visit_fn)(void *context, int32_t index, int32_t value);
void intq_for_each(intq_visit_fn visit, void *context);

#ifdef __cplusplus
}
#endif

#endif
