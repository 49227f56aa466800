// The generic queue's functions as the tests call them, wrapped by the linker
// (--wrap) in the unit tests of a build with that queue under test, so that
// each call leaves its line in the trace (tests/unit/trace.cpp).
#include "queue/queue.h"
#include "tests/unit/trace_calls.h"

#include <string>

using unit_trace::call;
using unit_trace::callbacks;

extern "C" {
// Reached only through the wrappers below; calling the plain name here instead would lead back
// into the wrapper.
queue_t *__real_queue_create(void);
void __real_queue_set_compare(queue_t *queue, compare_fn compare);
void __real_queue_set_dispose(queue_t *queue, dispose_fn dispose);
int __real_queue_push(queue_t *queue, void *element);
void *__real_queue_pop(queue_t *queue);
int __real_queue_insert(queue_t *queue, void *element);
int __real_queue_erase(queue_t *queue, const void *probe);
void *__real_queue_get(queue_t *queue, int32_t index);
int32_t __real_queue_size(queue_t *queue);
void __real_queue_clear(queue_t *queue);

queue_t *__wrap_queue_create(void);
void __wrap_queue_set_compare(queue_t *queue, compare_fn compare);
void __wrap_queue_set_dispose(queue_t *queue, dispose_fn dispose);
int __wrap_queue_push(queue_t *queue, void *element);
void *__wrap_queue_pop(queue_t *queue);
int __wrap_queue_insert(queue_t *queue, void *element);
int __wrap_queue_erase(queue_t *queue, const void *probe);
void *__wrap_queue_get(queue_t *queue, int32_t index);
int32_t __wrap_queue_size(queue_t *queue);
void __wrap_queue_clear(queue_t *queue);
}

namespace {

// The arguments as the test gave them, named before the call can change anything.
std::string arguments(const call &made, const void *queue, const std::string &rest = "")
{
    // An untraced call writes no line, so its arguments need no names.
    if (!made.traced())
        return "";
    // A get of index 3 on the first queue gives "q1, 3", and a size call just "q1". A queue that
    // queue_create never returned to the test reads "alien".
    return unit_trace::queue(queue) + (rest.empty() ? "" : ", " + rest);
}

} // namespace

queue_t *__wrap_queue_create(void)
{
    call made;
    queue_t *queue = __real_queue_create();
    // The queue can be numbered only now that its pointer exists. The first in a test becomes q1;
    // a null result is written "null" and takes no number.
    if (made.traced())
        made.end("queue_create() = " + unit_trace::created(queue));
    return queue;
}

void __wrap_queue_set_compare(queue_t *queue, compare_fn compare)
{
    call made;
    // Only whether a comparator is given is written, since a function's address may differ between
    // builds and the traces are compared.
    const std::string args = arguments(made, queue, compare != nullptr ? "set" : "null");
    __real_queue_set_compare(queue, compare);
    if (made.traced())
        made.end("queue_set_compare(" + args + ")");
}

void __wrap_queue_set_dispose(queue_t *queue, dispose_fn dispose)
{
    call made;
    const std::string args = arguments(made, queue, dispose != nullptr ? "set" : "null");
    __real_queue_set_dispose(queue, dispose);
    if (made.traced())
        made.end("queue_set_dispose(" + args + ")");
}

int __wrap_queue_push(queue_t *queue, void *element)
{
    call made;
    // given() numbers a new element, so it runs only for a traced call: a nested call would
    // otherwise make known a pointer the test never handed over, and shift later numbers. It runs
    // before the real call so that callbacks made during it can already name the element.
    const std::string args = arguments(made, queue, made.traced() ? unit_trace::given(element) : "");
    const int result = __real_queue_push(queue, element);
    if (made.traced())
        made.end("queue_push(" + args + ") = " + std::to_string(result));
    return result;
}

void *__wrap_queue_pop(queue_t *queue)
{
    call made;
    const std::string args = arguments(made, queue);
    void *element = __real_queue_pop(queue);
    // element() looks the pointer up without registering it. A pointer the test never gave is
    // written "alien" and is not read through; a known one has its int read here, after the call.
    if (made.traced())
        made.end("queue_pop(" + args + ") = " + unit_trace::element(element));
    return element;
}

int __wrap_queue_insert(queue_t *queue, void *element)
{
    call made;
    const std::string args = arguments(made, queue, made.traced() ? unit_trace::given(element) : "");
    const int result = __real_queue_insert(queue, element);
    // Result 0 for a non-null element counts as a refusal, and end() drops the comparator lines.
    // With a null element they stay, so a comparator call made for it shows in the trace.
    if (made.traced())
        made.end("queue_insert(" + args + ") = " + std::to_string(result),
                 result == 0 && element != nullptr ? callbacks::refused_insert : callbacks::in_order);
    return result;
}

int __wrap_queue_erase(queue_t *queue, const void *probe)
{
    call made;
    // The probe gets a number like an element, so comparator lines can name it. Its value is read
    // before the call, which matters if the probe is itself a queued element that the erase
    // disposes of.
    const std::string args = arguments(made, queue, made.traced() ? unit_trace::given(probe) : "");
    const int result = __real_queue_erase(queue, probe);
    // Disposals are sorted by element number: e3 then e1 is written as e1 then e3. Comparator
    // lines keep the order in which they were made.
    if (made.traced())
        made.end("queue_erase(" + args + ") = " + std::to_string(result), callbacks::erase);
    return result;
}

void *__wrap_queue_get(queue_t *queue, int32_t index)
{
    call made;
    const std::string args = arguments(made, queue, std::to_string(index));
    void *element = __real_queue_get(queue, index);
    if (made.traced())
        made.end("queue_get(" + args + ") = " + unit_trace::element(element));
    return element;
}

int32_t __wrap_queue_size(queue_t *queue)
{
    call made;
    const std::string args = arguments(made, queue);
    const int32_t size = __real_queue_size(queue);
    if (made.traced())
        made.end("queue_size(" + args + ") = " + std::to_string(size));
    return size;
}

void __wrap_queue_clear(queue_t *queue)
{
    call made;
    const std::string args = arguments(made, queue);
    // Disposals made in here are held back and written under the clear's line in the order they
    // happened, unlike those of an erase.
    __real_queue_clear(queue);
    if (made.traced())
        made.end("queue_clear(" + args + ")");
}
