/* The two queue interfaces as a C translation unit: compiled as C99 and as C11,
 * with every warning of -Wall -Wextra -pedantic. Nothing here is linked. */
#include <stddef.h>

#include "basic/intq.h"
#include "queue/queue.h"

/* A negative array size stops the compilation when a layout promise is broken. */
#define LAYOUT_CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

LAYOUT_CHECK(queue_fields_in_order, offsetof(queue_t, head) == 0 &&
                                        offsetof(queue_t, head) < offsetof(queue_t, tail) &&
                                        offsetof(queue_t, tail) < offsetof(queue_t, dispose) &&
                                        offsetof(queue_t, dispose) < offsetof(queue_t, compare) &&
                                        offsetof(queue_t, compare) < offsetof(queue_t, count));
LAYOUT_CHECK(node_fields_in_order, offsetof(queue_node_t, element) == 0 &&
                                       offsetof(queue_node_t, element) < offsetof(queue_node_t, next));
LAYOUT_CHECK(count_is_32_bits, sizeof(((queue_t *)NULL)->count) == 4);

/* Every operation with the type that the drivers call it with. */
struct generic_queue_interface {
    queue_t *(*create)(void);
    void (*set_compare)(queue_t *, compare_fn);
    void (*set_dispose)(queue_t *, dispose_fn);
    int (*push)(queue_t *, void *);
    void *(*pop)(queue_t *);
    int (*insert)(queue_t *, void *);
    int (*erase)(queue_t *, const void *);
    void *(*get)(queue_t *, int32_t);
    int32_t (*size)(queue_t *);
    void (*clear)(queue_t *);
};

struct int_value_queue_interface {
    int (*push)(int32_t);
    int32_t (*pop)(void);
    int (*insert)(int32_t);
    int (*erase)(int32_t);
    int32_t (*get)(int32_t);
    int32_t (*size)(void);
    void (*clear)(void);
};

const struct generic_queue_interface generic_queue_interface = {
    queue_create, queue_set_compare, queue_set_dispose, queue_push, queue_pop,
    queue_insert, queue_erase,       queue_get,         queue_size, queue_clear};

const struct int_value_queue_interface int_value_queue_interface = {
    intq_push, intq_pop, intq_insert, intq_erase, intq_get, intq_size, intq_clear};
