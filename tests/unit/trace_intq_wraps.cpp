// The integer value queue's functions as the tests call them, wrapped by the
// linker (--wrap) in the unit tests of a build with that queue under test, so
// that each call leaves its line in the trace (tests/unit/trace.cpp).
#include "basic/intq.h"
#include "tests/unit/trace_calls.h"

#include <string>

using unit_trace::call;

extern "C" {
// The linker binds each __real_ name to the queue's own function, so these names must match the
// wrapped symbols exactly and stay unmangled.
int __real_intq_push(int32_t value);
int32_t __real_intq_pop(void);
int __real_intq_insert(int32_t value);
int __real_intq_erase(int32_t value);
int32_t __real_intq_get(int32_t index);
int32_t __real_intq_size(void);
void __real_intq_clear(void);

// The definitions below stand outside this block and get their C linkage from these declarations;
// without them the linker would not find the __wrap_ names.
int __wrap_intq_push(int32_t value);
int32_t __wrap_intq_pop(void);
int __wrap_intq_insert(int32_t value);
int __wrap_intq_erase(int32_t value);
int32_t __wrap_intq_get(int32_t index);
int32_t __wrap_intq_size(void);
void __wrap_intq_clear(void);
}

namespace {

// For example, name "intq_push", argument "5" and result 1 give "intq_push(5) = 1"; an empty
// argument leaves "intq_pop() = 5".
std::string line(const char *name, const std::string &argument, int32_t result)
{
    return std::string(name) + "(" + argument + ") = " + std::to_string(result);
}

} // namespace

int __wrap_intq_push(int32_t value)
{
    // Must exist before the real call: it raises the depth, so a wrapped function that the queue
    // calls in turn finds itself nested and writes no line.
    call made;
    const int result = __real_intq_push(value);
    if (made.traced())
        made.end(line("intq_push", std::to_string(value), result));
    return result;
}

int32_t __wrap_intq_pop(void)
{
    call made;
    const int32_t value = __real_intq_pop();
    if (made.traced())
        made.end(line("intq_pop", "", value));
    return value;
}

int __wrap_intq_insert(int32_t value)
{
    call made;
    const int result = __real_intq_insert(value);
    if (made.traced())
        made.end(line("intq_insert", std::to_string(value), result));
    return result;
}

int __wrap_intq_erase(int32_t value)
{
    call made;
    const int result = __real_intq_erase(value);
    if (made.traced())
        made.end(line("intq_erase", std::to_string(value), result));
    return result;
}

int32_t __wrap_intq_get(int32_t index)
{
    call made;
    // The index goes through unchecked, so an out-of-range one is traced with whatever the queue
    // answers.
    const int32_t value = __real_intq_get(index);
    if (made.traced())
        made.end(line("intq_get", std::to_string(index), value));
    return value;
}

int32_t __wrap_intq_size(void)
{
    call made;
    const int32_t size = __real_intq_size();
    if (made.traced())
        made.end(line("intq_size", "", size));
    return size;
}

void __wrap_intq_clear(void)
{
    call made;
    __real_intq_clear();
    // There is no result to show, so the line is fixed text and skips line().
    if (made.traced())
        made.end("intq_clear()");
}
