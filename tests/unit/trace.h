// What a queue test sees of its queue beyond the functions' results: the calls
// of its comparator and disposer, and the record it reads. In a build with a
// queue under test they go to the trace that the grader judges the test by
// (tests/unit/trace.cpp); elsewhere they do nothing (tests/unit/trace_off.cpp).
// Elements are the tests' ints.
#ifndef TESTS_UNIT_TRACE_H
#define TESTS_UNIT_TRACE_H

#include <vector>

void trace_compare(const void *queued, const void *other);
void trace_dispose(const void *element);
// The elements read from the record, head to tail, and whether the tail is the last node read.
void trace_record(const std::vector<const void *> &elements, bool tail_is_last);

#endif
