#!/usr/bin/env python3
"""memory_reports.memory_cause on reports captured from runs of queue-int built
against faulty variants of the fixture queue (memory_report_samples/: the
variant's fault in the name, then the tool that reported it)."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "memory_report_samples")
sys.path.insert(0, os.path.join(HERE, "..", "..", "harness"))
from queue_harness import reports as memory_reports  # noqa: E402

ELEMENTS_NOT_CLEARED = ("2 elements leaked (allocated in read_int_element (int_element.cpp:32), handed to the queue):"
                        " not disposed of by queue_clear")
DOUBLE_FREE = "double free in queue_erase (queue.c:144), first freed in queue_erase (queue.c:143)"
USE_AFTER_FREE = "use after free: read in queue_pop (queue.c:80) of a block freed in queue_pop (queue.c:78)"
PROBE_FREED = "free of a block that malloc did not give (the caller's probe?) in queue_erase (queue.c:132)"

# sample -> (class, text), with the operations the run performed.
CASES = {
    "clear_leaks_elements_asan": (("queue_clear",), "leak", ELEMENTS_NOT_CLEARED),
    "clear_leaks_elements_valgrind": (("queue_clear",), "leak", ELEMENTS_NOT_CLEARED),
    "erase_leaks_node_asan": ((), "leak", "1 block leaked, allocated in queue_push (queue.c:56)"),
    "erase_leaks_node_valgrind": ((), "leak", "1 block leaked, allocated in queue_push (queue.c:56)"),
    "erase_double_free_asan": ((), "memory error", DOUBLE_FREE),
    "erase_double_free_valgrind": ((), "memory error", DOUBLE_FREE),
    "erase_double_free_plain": ((), "memory error",
                                "the C library found the heap broken: free(): double free detected in tcache 2"),
    "pop_use_after_free_asan": ((), "memory error", USE_AFTER_FREE),
    "pop_use_after_free_valgrind": ((), "memory error", USE_AFTER_FREE),
    "erase_frees_probe_asan": ((), "memory error", PROBE_FREED),
    "erase_frees_probe_valgrind": ((), "memory error", PROBE_FREED),
    "erase_frees_probe_plain": ((), "memory error", "the C library found the heap broken: free(): invalid pointer"),
    "push_overflows_asan": ((), "undefined behaviour", "signed integer overflow: 1 + 2147483647 cannot be "
                                                       "represented in type 'int' in queue_push (queue.c:67)"),
    "harness_unknown_release": ((), "memory error", "the queue released 1 block that malloc, calloc and realloc did "
                                                    "not give (released twice, not a heap block, or obtained some "
                                                    "other way)"),
    "harness_blocks_left": ((), "leak", "2 blocks left allocated at the end of the run"),
}


def sample(name):
    with open(os.path.join(SAMPLES, name + ".txt"), "rb") as report:
        return report.read()


class CapturedReports(unittest.TestCase):
    def test_each_sample_gives_its_plain_cause(self):
        for name, (operations, cls, text) in CASES.items():
            with self.subTest(name):
                self.assertEqual(memory_reports.memory_cause(sample(name), operations), (cls, text))

    def test_every_sample_is_in_the_table(self):
        names = {entry[:-len(".txt")] for entry in os.listdir(SAMPLES)}
        self.assertEqual(names, set(CASES))

    def test_leaked_elements_name_the_operations_that_could_have_disposed_of_them(self):
        report = sample("clear_leaks_elements_valgrind")
        self.assertTrue(memory_reports.memory_cause(report, ("queue_erase", "queue_clear", "queue_clear"))[1].endswith(
            ": disposed of by none of queue_erase, queue_clear"))
        self.assertTrue(memory_reports.memory_cause(report)[1].endswith(
            ": disposed of by no queue operation (erase or clear)"))

    def test_an_error_comes_before_the_leaks_reported_at_exit(self):
        report = sample("pop_use_after_free_asan") + b"\n" + sample("erase_leaks_node_asan")
        self.assertEqual(memory_reports.memory_cause(report), ("memory error", USE_AFTER_FREE))

    def test_leak_records_of_one_operation_are_counted_together(self):
        record = sample("erase_leaks_node_valgrind").decode()
        self.assertEqual(memory_reports.memory_cause(record + record),
                         ("leak", "2 blocks leaked, allocated in queue_push (queue.c:56)"))

    def test_a_clean_run_has_no_cause(self):
        for text in ("", "ERROR: Unexpected non-aplha character\n", "with-failing-alloc: no program named x\n"):
            self.assertIsNone(memory_reports.memory_cause(text))

    def test_frame_names_lose_namespaces_and_parameters(self):
        self.assertEqual(memory_reports.base_name("(anonymous namespace)::pop_command(void*)"), "pop_command")
        self.assertEqual(memory_reports.base_name("read_int_element(bool, void**)"), "read_int_element")
        self.assertEqual(memory_reports.short_place("/a/b/queue.c:80:12"), "queue.c:80")
        self.assertEqual(memory_reports.short_place("(/build/bin/queue-int+0x1234)"), "")


if __name__ == "__main__":
    sys.exit(unittest.main())
