/* The kit's placeholder generic queue, in C so that the kit's build gives the
 * command every C queue of a submission is compiled with; it is relinked away. */
#include <stdlib.h>

#include "queue/queue.h"

/* Keeps caller-supplied element pointers in a singly linked list with head, tail and count, which
   push, insert, pop, erase and clear must keep in step: an empty queue has both ends null and a
   count of 0. Push appends in constant time, while insert and erase walk the list through the
   comparator and do nothing useful until one is set, except that an insert into an empty queue
   needs none. Pop hands the element back to the caller; erase and clear instead pass it to the
   disposer, or to free when none is set. */
static void release(queue_t *queue, void *element)
{
    if (queue->dispose != NULL)
        queue->dispose(element);
    else
        free(element);
}

static queue_node_t *make_node(void *element)
{
    queue_node_t *node = malloc(sizeof *node);
    if (node != NULL) {
        node->element = element;
        node->next = NULL;
    }
    return node;
}

/* The queued element goes first and the probe second, the same order insert uses. */
static int matches(queue_t *queue, const void *element, const void *probe)
{
    return queue->compare(element, probe) == 0;
}

queue_t *queue_create(void)
{
    queue_t *queue = malloc(sizeof *queue);
    if (queue == NULL)
        return NULL;
    queue->head = NULL;
    queue->tail = NULL;
    queue->dispose = NULL;
    queue->compare = NULL;
    queue->count = 0;
    return queue;
}

void queue_set_compare(queue_t *queue, compare_fn compare)
{
    if (queue != NULL)
        queue->compare = compare;
}

void queue_set_dispose(queue_t *queue, dispose_fn dispose)
{
    if (queue != NULL)
        queue->dispose = dispose;
}

int queue_push(queue_t *queue, void *element)
{
    queue_node_t *node;
    if (queue == NULL || element == NULL)
        return 0;
    /* Allocated before any link changes, so a failed allocation returns 0 with the queue as it
       was. */
    node = make_node(element);
    if (node == NULL)
        return 0;
    if (queue->tail == NULL)
        queue->head = node;
    else
        queue->tail->next = node;
    queue->tail = node;
    queue->count++;
    return 1;
}

void *queue_pop(queue_t *queue)
{
    queue_node_t *node;
    void *element;
    if (queue == NULL || queue->count <= 0)
        return NULL;
    node = queue->head;
    element = node->element;
    queue->head = node->next;
    free(node);
    /* Without this the tail would point at the freed node and the next push would write through
       it. */
    if (queue->head == NULL)
        queue->tail = NULL;
    queue->count--;
    return element;
}

int queue_insert(queue_t *queue, void *element)
{
    queue_node_t *node;
    queue_node_t *previous = NULL;
    queue_node_t *current;
    if (queue == NULL || element == NULL)
        return 0;
    if (queue->count == 0)
        return queue_push(queue, element);
    if (queue->compare == NULL)
        return 0;
    node = make_node(element);
    if (node == NULL)
        return 0;
    queue->count++;

    current = queue->head;
    /* Stops at the first element not greater than the new one, which gives descending order with a
       new equal ahead of the old: with a subtracting comparator, 3 put into 5, 3, 1 passes 5 and
       lands before the queued 3. */
    while (current != NULL && queue->compare(current->element, element) > 0) {
        previous = current;
        current = current->next;
    }
    if (current == NULL) {
        queue->tail->next = node;
        queue->tail = node;
    } else if (previous == NULL) {
        node->next = queue->head;
        queue->head = node;
    } else {
        node->next = current;
        previous->next = node;
    }
    return 1;
}

int queue_erase(queue_t *queue, const void *probe)
{
    int result = 0;
    queue_node_t *previous;
    queue_node_t *current;
    if (queue == NULL || queue->compare == NULL)
        return 0;

    /* Matches at the head have no predecessor to relink, so they go through pop, which also resets
       the tail if the queue empties. */
    while (queue->head != NULL && matches(queue, queue->head->element, probe)) {
        release(queue, queue_pop(queue));
        result = 1;
    }
    if (queue->head == NULL)
        return result;

    /* The head is now known not to match, so previous is a valid kept node throughout the walk. */
    previous = queue->head;
    current = previous->next;
    while (current != NULL) {
        if (matches(queue, current->element, probe)) {
            previous->next = current->next;
            release(queue, current->element);
            if (current == queue->tail)
                queue->tail = previous;
            free(current);
            queue->count--;
            result = 1;
            /* previous stays put, so a run of adjacent matches is removed one after another. */
            current = previous->next;
        } else {
            previous = current;
            current = current->next;
        }
    }
    return result;
}

void *queue_get(queue_t *queue, int32_t index)
{
    queue_node_t *node;
    int32_t position = 0;
    if (queue == NULL)
        return NULL;
    node = queue->head;
    /* A negative index never equals position, so the walk runs off the end and gives null, as an
       index past the last does. */
    while (node != NULL && position != index) {
        node = node->next;
        position++;
    }
    return node != NULL ? node->element : NULL;
}

int32_t queue_size(queue_t *queue)
{
    if (queue == NULL)
        return 0;
    return queue->count;
}

void queue_clear(queue_t *queue)
{
    queue_node_t *node;
    if (queue == NULL)
        return;
    node = queue->head;
    while (node != NULL) {
        /* Read before the node is freed. */
        queue_node_t *next = node->next;
        release(queue, node->element);
        free(node);
        node = next;
    }
    queue->head = NULL;
    queue->tail = NULL;
    queue->count = 0;
}
