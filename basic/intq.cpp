#include "basic/intq.h"

#include <cstdlib>

namespace {

struct int_node_t {
    int32_t value;    // never negative
    int_node_t *next; // null in the last node
};

// The queue itself; zero-initialised, so it is empty before the first call.
int_node_t *head; // null when empty
int_node_t *tail; // null when empty
int32_t count;    // the number of nodes reachable from head

// A detached node holding the value; null when no memory is left.
int_node_t *new_node(int32_t value)
{
    auto *node = static_cast<int_node_t *>(std::malloc(sizeof(int_node_t)));
    if (node != nullptr) {
        node->value = value;
        node->next = nullptr;
    }
    return node;
}

} // namespace

int intq_push(int32_t value)
{
    if (value < 0)
        return 0;
    int_node_t *node = new_node(value);
    if (node == nullptr)
        return 0;
    if (tail == nullptr)
        head = node;
    else
        tail->next = node;
    tail = node;
    ++count;
    return 1;
}

int32_t intq_pop()
{
    if (count <= 0)
        return -1;
    int_node_t *node = head;
    const int32_t value = node->value;
    head = node->next;
    if (head == nullptr)
        tail = nullptr;
    std::free(node);
    --count;
    return value;
}

int intq_insert(int32_t value)
{
    if (value < 0)
        return 0;
    int_node_t *node = new_node(value);
    if (node == nullptr)
        return 0;

    // Walk past every value greater than the new one; the link that points at the
    // stopping node is the one to redirect, and running off the end makes a new tail.
    int_node_t **link = &head;
    while (*link != nullptr && (*link)->value > value)
        link = &(*link)->next;
    node->next = *link;
    if (*link == nullptr)
        tail = node;
    *link = node;
    ++count;
    return 1;
}

int intq_erase(int32_t value)
{
    int removed = 0;
    int_node_t *kept = nullptr; // the last node left in place so far
    int_node_t **link = &head;
    while (*link != nullptr) {
        int_node_t *node = *link;
        if (node->value == value) {
            *link = node->next;
            std::free(node);
            --count;
            removed = 1;
        } else {
            kept = node;
            link = &node->next;
        }
    }
    // The walk saw every node, so the last one kept is the tail (null when none is).
    tail = kept;
    return removed;
}

int32_t intq_get(int32_t index)
{
    const int_node_t *node = head;
    for (int32_t position = 0; node != nullptr && position != index; ++position)
        node = node->next;
    return node != nullptr ? node->value : -1;
}

int32_t intq_size() { return count; }

void intq_clear()
{
    int_node_t *node = head;
    while (node != nullptr) {
        int_node_t *next = node->next;
        std::free(node);
        node = next;
    }
    head = nullptr;
    tail = nullptr;
    count = 0;
}

void intq_for_each(intq_visit_fn visit, void *context)
{
    int32_t index = 0;
    for (const int_node_t *node = head; node != nullptr; node = node->next)
        visit(context, index++, node->value);
}
