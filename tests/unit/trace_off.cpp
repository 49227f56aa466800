// Without a queue under test nothing is traced.
#include "tests/unit/trace.h"

void trace_compare(const void *, const void *) {}

void trace_dispose(const void *) {}

void trace_record(const std::vector<const void *> &, bool) {}
