// The generic-queue programs' watch in a build with a queue under test: the
// checks after every command (harness/checks/queue_checks.h), and a print that
// asks the queue's get, since a queue under test need not have queue_for_each.
#include "driver/command_watch.h"
#include "harness/checks/check_schedule.h"
#include "harness/checks/queue_checks.h"

void queue_watch::start() { queue_checks_start(); }

void queue_watch::install(queue_t *queue, dispose_fn dispose, compare_fn compare, element_format format)
{
    queue_checks_install(queue, dispose, compare, format);
}

void queue_watch::begin(char letter, check_operation operation, void *state)
{
    queue_checks_begin(letter, operation, static_cast<const queue_t *>(state));
}

void queue_watch::argument(const void *element) { queue_checks_argument(element); }

void queue_watch::end(void *state) { queue_checks_end(static_cast<queue_t *>(state)); }

// The indices that print_asks_get names are asked of get, so that the queue's get
// is driven too; the others show the record's elements, read along the nodes while
// they last. A print costs time quadratic in the length of a short queue only.
void queue_watch::print(queue_t *queue, queue_visit_fn visit, void *context)
{
    const int32_t size = queue_size(queue);
    const queue_node_t *node = queue != nullptr ? queue->head : nullptr;
    for (int32_t index = 0; index < size; ++index) {
        const void *element =
            node == nullptr || print_asks_get(index, size) ? queue_get(queue, index) : node->element;
        visit(context, index, element);
        node = node != nullptr ? node->next : nullptr;
    }
}
