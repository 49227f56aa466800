/* Generic queue: a singly linked queue of opaque element pointers.
 *
 * The queue never looks inside an element. It orders and matches elements with
 * an installable comparator and releases the ones it drops with an installable
 * disposer (plain free() while none is installed). Every operation accepts an
 * absent (null) queue. Operations never print and never end the program.
 *
 * The header is C as well as C++, and the functions have C linkage, so that a
 * queue written in either language links with the drivers. */
#ifndef QUEUE_QUEUE_H
#define QUEUE_QUEUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Greater than 0 when the queued element (first) is the greater one and belongs
 * nearer the head, 0 when equal, less than 0 otherwise. Reads both, changes neither. */
typedef int32_t (*compare_fn)(const void *queued, const void *other);
/* Releases an element together with whatever the element owns. */
typedef void (*dispose_fn)(void *element);

typedef struct queue_node_t queue_node_t;
struct queue_node_t {
    void *element;      /* never null */
    queue_node_t *next; /* null in the last node */
};

typedef struct queue_t {
    queue_node_t *head; /* null when empty */
    queue_node_t *tail; /* null when empty */
    dispose_fn dispose; /* null: dropped elements are released with free() */
    compare_fn compare; /* null: insert into a non-empty queue and erase are refused */
    int32_t count;
} queue_t;

/* A new empty queue without callbacks, allocated with malloc; null when no memory
 * is left. The caller owns it: empty it with queue_clear, then free() it. */
queue_t *queue_create(void);

/* Replace the comparator or disposer (null removes it). No effect on an absent queue. */
void queue_set_compare(queue_t *queue, compare_fn compare);
void queue_set_dispose(queue_t *queue, dispose_fn dispose);

/* Append at the tail; on success the queue owns the element and the result is 1.
 * On refusal (absent queue, null element, no memory) the result is 0, nothing is
 * changed and the element stays the caller's. */
int queue_push(queue_t *queue, void *element);

/* Remove the head and hand its element, with its ownership, to the caller; null
 * when the queue is absent or empty. Nothing is disposed. */
void *queue_pop(queue_t *queue);

/* Place the element in front of the first queued element that does not compare
 * greater than it, or at the tail. 1 on success, the queue then owning the element.
 * On refusal (absent queue, null element, no memory, no comparator while the queue
 * is non-empty) the result is 0, nothing is changed and the element stays the caller's. */
int queue_insert(queue_t *queue, void *element);

/* Remove and dispose of every element that compares equal to the probe; 1 when at
 * least one was removed, else 0. The probe is only read; it stays the caller's.
 * Without a comparator nothing is changed and the result is 0. */
int queue_erase(queue_t *queue, const void *probe);

/* Lend the element at the index (0 for the head); null when there is none. */
void *queue_get(queue_t *queue, int32_t index);

/* The number of elements; 0 for an absent queue. */
int32_t queue_size(queue_t *queue);

/* Dispose of every element, head to tail, and empty the queue. The callbacks stay. */
void queue_clear(queue_t *queue);

/* This project's addition, which another implementation need not have: lend each
 * element in turn, head to tail, to the visitor; the walk keeps no state in the
 * queue and allocates nothing. The visitor must not change the queue. */
typedef void (*queue_visit_fn)(void *context, int32_t index, const void *element);
void queue_for_each(const queue_t *queue, queue_visit_fn visit, void *context);

#ifdef __cplusplus
}
#endif

#endif
