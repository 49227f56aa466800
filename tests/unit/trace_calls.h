// The trace's side of the queue functions' wrappers (tests/unit/trace.cpp):
// each wrapped call writes one line with its arguments and result, then the
// callback calls made during it. Elements and queues are named by the order
// the test first handed them over and by their value, never by address.
#ifndef TESTS_UNIT_TRACE_CALLS_H
#define TESTS_UNIT_TRACE_CALLS_H

#include <string>

namespace unit_trace {

// How the callback calls of a call are written: some orders are free for a sound queue.
enum class callbacks {
    in_order,
    refused_insert, // its comparator calls are left out: a refused insert may stop its walk anywhere
    erase,          // its disposals in the order of the elements' names: the interface fixes none
};

// Made at the start of each wrapped call. Only the calls that a test makes are
// traced, not those that a queue makes of its own functions.
class call {
public:
    call();
    ~call();
    call(const call &) = delete;
    call &operator=(const call &) = delete;

    bool traced() const { return traced_; }
    void end(const std::string &line, callbacks order = callbacks::in_order);

private:
    bool traced_;
};

// An element or probe that the test hands to the queue: it is known from then on.
std::string given(const void *element);
// An element that the queue hands back: "alien" when the test never gave it.
std::string element(const void *element);
// A queue that queue_create gave, known from then on.
std::string created(const void *queue);
std::string queue(const void *queue);

} // namespace unit_trace

#endif
