#include "queue/queue.h"

#include <cstdlib>

namespace {

void release_element(const queue_t *queue, void *element)
{
    if (queue->dispose != nullptr)
        queue->dispose(element);
    else
        std::free(element);
}

// A detached node holding the element; null when no memory is left.
queue_node_t *new_node(void *element)
{
    auto *node = static_cast<queue_node_t *>(std::malloc(sizeof(queue_node_t)));
    if (node != nullptr) {
        node->element = element;
        node->next = nullptr;
    }
    return node;
}

void append_node(queue_t *queue, queue_node_t *node)
{
    if (queue->tail == nullptr)
        queue->head = node;
    else
        queue->tail->next = node;
    queue->tail = node;
    ++queue->count;
}

// Unlinks the head node and frees it; the element is returned to the caller.
void *detach_head(queue_t *queue)
{
    queue_node_t *node = queue->head;
    void *element = node->element;
    queue->head = node->next;
    if (queue->head == nullptr)
        queue->tail = nullptr;
    std::free(node);
    --queue->count;
    return element;
}

// Walks past every queued element greater than the new one and gives the link
// that points at the stopping node, the one to redirect. The comparator is read
// once, as the walk's calls cannot replace it. Never inlined: in a caller that
// keeps much alive, the walk's comparator would live on the stack, not in a register.
[[gnu::noinline]] queue_node_t **insert_link(queue_node_t **link, compare_fn compare, const void *element)
{
    while (*link != nullptr && compare((*link)->element, element) > 0)
        link = &(*link)->next;
    return link;
}

} // namespace

queue_t *queue_create()
{
    auto *queue = static_cast<queue_t *>(std::malloc(sizeof(queue_t)));
    if (queue != nullptr)
        *queue = queue_t{nullptr, nullptr, nullptr, nullptr, 0};
    return queue;
}

void queue_set_compare(queue_t *queue, compare_fn compare)
{
    if (queue != nullptr)
        queue->compare = compare;
}

void queue_set_dispose(queue_t *queue, dispose_fn dispose)
{
    if (queue != nullptr)
        queue->dispose = dispose;
}

int queue_push(queue_t *queue, void *element)
{
    if (queue == nullptr || element == nullptr)
        return 0;
    queue_node_t *node = new_node(element);
    if (node == nullptr)
        return 0;
    append_node(queue, node);
    return 1;
}

void *queue_pop(queue_t *queue)
{
    if (queue == nullptr || queue->count <= 0)
        return nullptr;
    return detach_head(queue);
}

int queue_insert(queue_t *queue, void *element)
{
    if (queue == nullptr || element == nullptr)
        return 0;
    if (queue->count == 0)
        return queue_push(queue, element);
    if (queue->compare == nullptr)
        return 0;
    queue_node_t *node = new_node(element);
    if (node == nullptr)
        return 0;

    queue_node_t **link = insert_link(&queue->head, queue->compare, element);
    if (*link == nullptr) {
        append_node(queue, node);
        return 1;
    }
    node->next = *link;
    *link = node;
    ++queue->count;
    return 1;
}

int queue_erase(queue_t *queue, const void *probe)
{
    if (queue == nullptr || queue->compare == nullptr)
        return 0;
    const compare_fn compare = queue->compare;
    const int32_t count_before = queue->count;

    // Only the walk's two nodes live across the calls, so that the comparator
    // stays in a register: whether anything was removed is told by the count, and
    // a removed node's successor is found again through its predecessor.
    queue_node_t *previous = nullptr;
    queue_node_t *current = queue->head;
    while (current != nullptr) {
        if (compare(current->element, probe) != 0) {
            previous = current;
            current = current->next;
            continue;
        }
        if (previous == nullptr)
            queue->head = current->next;
        else
            previous->next = current->next;
        if (current == queue->tail)
            queue->tail = previous;
        --queue->count;
        release_element(queue, current->element);
        std::free(current);
        current = previous == nullptr ? queue->head : previous->next;
    }
    return queue->count != count_before ? 1 : 0;
}

void *queue_get(queue_t *queue, int32_t index)
{
    if (queue == nullptr)
        return nullptr;
    const queue_node_t *node = queue->head;
    for (int32_t position = 0; node != nullptr && position != index; ++position)
        node = node->next;
    return node != nullptr ? node->element : nullptr;
}

int32_t queue_size(queue_t *queue) { return queue != nullptr ? queue->count : 0; }

void queue_clear(queue_t *queue)
{
    if (queue == nullptr)
        return;
    queue_node_t *node = queue->head;
    while (node != nullptr) {
        queue_node_t *next = node->next;
        release_element(queue, node->element);
        std::free(node);
        node = next;
    }
    queue->head = nullptr;
    queue->tail = nullptr;
    queue->count = 0;
}

void queue_for_each(const queue_t *queue, queue_visit_fn visit, void *context)
{
    if (queue == nullptr)
        return;
    int32_t index = 0;
    for (const queue_node_t *node = queue->head; node != nullptr; node = node->next)
        visit(context, index++, node->element);
}
