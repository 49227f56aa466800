#!/usr/bin/env python3
"""test_parts.py on small test programs: the parts it lists are the tests that
unittest runs, inherited ones included, and its check names a part that ctest
lacks or holds in excess.

    test_parts_test.py [unittest options]
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "test_parts.py")

# A base class whose tests each subclass runs again, which a regex over the
# program's lines would not see, and a module beside the program that it imports.
PROGRAM = """
import unittest
import helper

class Base(unittest.TestCase):
    def test_shared(self):
        pass

class Late(Base):
    def test_own(self):
        pass

class Early(unittest.TestCase):
    def test_b(self):
        pass

    def test_a(self):
        pass

    def not_a_test(self):
        pass

if __name__ == "__main__":
    raise SystemExit("main() ran on import")
"""
PARTS = ["Base.test_shared", "Early.test_a", "Early.test_b", "Late.test_own", "Late.test_shared"]


class TestParts(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.program = os.path.join(directory.name, "sample_test.py")
        with open(self.program, "w") as file:
            file.write(textwrap.dedent(PROGRAM))
        with open(os.path.join(directory.name, "helper.py"), "w") as file:
            file.write("")

    def parts(self, *arguments):
        return subprocess.run([sys.executable, TOOL, *arguments], capture_output=True, text=True, check=False)

    def test_the_parts_are_the_tests_unittest_runs(self):
        done = self.parts("list", self.program)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        # In the loader's order; the program's main, which would end the listing, is not run.
        self.assertEqual(done.stdout.split(), PARTS)

    def test_the_check_names_each_part_that_ctest_lacks_or_holds_in_excess(self):
        cases = [
            ("every part", PARTS, 0, ""),
            ("an inherited test left out", PARTS[:-1], 1,
             f"{self.program}: Late.test_shared is not registered with ctest: configure the build again\n"),
            ("a test that is gone", PARTS + ["Early.test_c"], 1,
             f"{self.program}: Early.test_c is registered with ctest but is no test of the program\n"),
        ]
        for name, registered, status, output in cases:
            with self.subTest(name):
                done = self.parts("check", self.program, *registered)
                self.assertEqual((done.returncode, done.stdout), (status, output))

    def test_a_program_without_tests_is_an_error(self):
        with open(self.program, "w") as file:
            file.write("import unittest\n")
        done = self.parts("list", self.program)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, f"test_parts.py: {self.program} holds no test\n")


if __name__ == "__main__":
    unittest.main()
