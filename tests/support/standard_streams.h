// Tests that bind the streams to memory or to other descriptors hold one of these:
// on every way out of the test, a failed assertion's early return included, the
// streams are bound to the standard descriptors again, so that no later test
// writes through a capture that is gone.
#ifndef TESTS_SUPPORT_STANDARD_STREAMS_H
#define TESTS_SUPPORT_STANDARD_STREAMS_H

#include "io/stream.h"

// Declared after the captures it guards, so that it is destroyed before them.
struct rebind_standard_streams {
    rebind_standard_streams() = default;
    rebind_standard_streams(const rebind_standard_streams &) = delete;
    rebind_standard_streams &operator=(const rebind_standard_streams &) = delete;
    ~rebind_standard_streams() { stream_bind_standard(); }
};

#endif
