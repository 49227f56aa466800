#!/usr/bin/env python3
"""tools/queue_compare.py against this build's programs: what its scripts cover,
as the programs' own answers show it, and how it reports and shrinks a candidate
that prints something else, crashes or hangs (small stand-in candidates that
wrap the real programs).

    compare_test.py --bin DIR [unittest options]
"""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")
TOOL = os.path.join(TOOLS, "queue_compare.py")
sys.path.insert(0, TOOLS)
import queue_compare as compare  # noqa: E402, after the path that finds it

BIN = None
SCRIPTS = 300

# A candidate that runs the real program, except when the script holds the byte
# TRIGGER: then it does what FAULT says.
STAND_IN = """#!{python}
import os, signal, subprocess, sys, time
data = sys.stdin.buffer.read()
if {trigger!r} in data:
    {fault}
done = subprocess.run([{real!r}], input=data, capture_output=True)
sys.stdout.buffer.write(done.stdout)
sys.stderr.buffer.write(done.stderr)
sys.exit(done.returncode)
"""


def scripts(name, count=SCRIPTS):
    kind = compare.Kind(name)
    return [compare.generate(kind, "1", index) for index in range(count)]


def outputs(name, generated):
    program = os.path.join(BIN, "queue-" + name)
    return [compare.run(program, b"".join(text for _, _, text in commands), 10) for commands in generated]


class Coverage(unittest.TestCase):
    """The generated scripts reach every case the comparison promises."""

    def test_every_command_and_ending_is_answered(self):
        for name in compare.PROGRAMS:
            answers = b"".join(o.stdout + o.stderr for o in outputs(name, scripts(name)))
            empty_pop = b"QUEUE POP VALUE IS NEGATIVE" if name == "basic" else b"QUEUE POP VALUE 'NULL'"
            for line in (rb"QUEUE PUSH .* RETURN VALUE 1", rb"QUEUE INSERT .* RETURN VALUE 1",
                         rb"QUEUE ERASE .* RETURN VALUE 1", rb"QUEUE ERASE .* RETURN VALUE 0",
                         rb"QUEUE POP VALUE [-(0-9']", re.escape(empty_pop), rb"QUEUE PRINT ITEM\[2\]",
                         rb"QUEUE SIZE: [1-9]", rb"QUEUE CLEAR", rb"EXIT", rb"ERROR: Unexpected non-aplha",
                         rb"ERROR: unknown command"):
                with self.subTest(program=name, line=line):
                    self.assertRegex(answers, line)
            if name in ("int", "basic"):
                self.assertIn(b"ERROR: expected int value has not been parsed", answers)
            if name == "basic":
                self.assertRegex(answers, rb"QUEUE PUSH -[0-9]+ RETURN VALUE 0")

    def test_every_number_notation(self):
        texts = b" ".join(text for commands in scripts("int") for _, _, text in commands)
        for notation in (rb"[ai] *\s0[0-7]+\s", rb"\s-?0x[0-9a-f]+\s", rb"\s-?0X[0-9A-F]+\s", rb"\s\+[0-9]",
                         rb"\s-[1-9]", rb"\s[1-9][0-9]*\s"):
            with self.subTest(notation=notation):
                self.assertRegex(texts, notation)
        numbers = [int(n) for n in re.findall(rb"(?<![0-9xX-])[1-9][0-9]{9,}", texts)]
        self.assertTrue(any(n >= 2**32 for n in numbers), "no number that wraps at 32 bits")

    def test_words_at_the_length_limit_and_records_with_equal_numbers(self):
        lengths = {len(e) for commands in scripts("str") for _, e, _ in commands if e is not None}
        self.assertTrue({127, 128, 129} <= lengths, sorted(lengths)[-5:])
        answers = b"".join(o.stdout for o in outputs("str", scripts("str", 100)))
        self.assertRegex(answers, b"'" + b"[^' ]" * 128 + b"'")
        equal_numbers = 0
        for commands in scripts("rec"):
            records = {e for _, e, _ in commands if e is not None}
            numbers = [number for number, _ in records]
            equal_numbers += len(numbers) != len(set(numbers))
        self.assertGreater(equal_numbers, SCRIPTS // 4)

    def test_erase_repeats_its_probe_and_pops_run_past_empty(self):
        repeated = past_empty = 0
        for commands in scripts("int"):
            probes = [e for letter, e, _ in commands if letter == "r"]
            repeated += any(a == b for a, b in zip(probes, probes[1:]))
        for o in outputs("int", scripts("int")):
            past_empty += o.stdout.count(b"QUEUE POP VALUE 'NULL'\nQUEUE POP VALUE 'NULL'") > 0
        self.assertGreater(repeated, 10)
        self.assertGreater(past_empty, 10)

    def test_the_seed_decides_the_scripts(self):
        self.assertEqual(scripts("rec", 20), scripts("rec", 20))
        kind = compare.Kind("rec")
        self.assertNotEqual([compare.generate(kind, "1", i) for i in range(20)],
                            [compare.generate(kind, "2", i) for i in range(20)])


class Reporting(unittest.TestCase):
    """The command's exit status, its shrunken script and its headline."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def candidate(self, trigger, fault):
        for name in compare.PROGRAMS:
            path = os.path.join(self.directory.name, "queue-" + name)
            with open(path, "w") as stand_in:
                stand_in.write(STAND_IN.format(python=sys.executable, trigger=trigger, fault=fault,
                                               real=os.path.join(BIN, "queue-" + name)))
            os.chmod(path, 0o755)
        return self.directory.name

    def run_compare(self, candidate, *options):
        return subprocess.run([sys.executable, TOOL, "--reference", BIN, "--candidate", candidate, *options],
                              capture_output=True, text=True, check=False)

    def shortest(self, stdout):
        found = re.search(r"^    printf '(.*)' \| ", stdout, re.MULTILINE)
        self.assertIsNotNone(found, stdout)
        length = re.search(r"shortest script found: (\d+) command", stdout)
        return found.group(1), int(length.group(1))

    def test_identical_programs_agree(self):
        done = self.run_compare(BIN, "--scripts", "50")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"^queue_compare: all 200 scripts agree \(50 per program on queue-int, "
                                      r"queue-str, queue-rec, queue-basic; seed 1; \d+ scripts per second\)\n$")

    def test_a_different_status_shrinks_to_the_one_command_that_causes_it(self):
        done = self.run_compare(self.candidate(b"s", "sys.exit(7)"), "--programs", "basic")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        script, length = self.shortest(done.stdout)
        self.assertEqual((script, length), ("s ", 1))
        self.assertIn("-QUEUE SIZE: 0\n-[exit status 0]\n+[exit status 7]\n", done.stdout)
        self.assertRegex(done.stdout, r"^queue-basic: the candidate differs from the reference on script \d+ "
                                      r"of seed 1\n")

    def test_a_crash_is_a_difference_and_said_so(self):
        done = self.run_compare(self.candidate(b"r", "os.kill(os.getpid(), signal.SIGSEGV)"),
                                "--programs", "str", "--seed", "5")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("of seed 5, the candidate killed by SIGSEGV\n", done.stdout)
        script, length = self.shortest(done.stdout)
        self.assertEqual(length, 1)
        self.assertTrue(script.startswith("r "), script)
        self.assertIn("+[killed by SIGSEGV]", done.stdout)

    def test_a_time_out_is_a_difference_and_said_so(self):
        done = self.run_compare(self.candidate(b"c", "time.sleep(30)"), "--programs", "rec", "--timeout", "0.5")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn(", the candidate timed out after 0.5 s\n", done.stdout)
        self.assertEqual(self.shortest(done.stdout)[1], 1)

    def test_a_missing_program_is_a_usage_error(self):
        done = self.run_compare(self.directory.name, "--programs", "int")
        self.assertEqual(done.returncode, 2)
        self.assertIn("no program " + os.path.join(self.directory.name, "queue-int"), done.stderr)

    def test_the_printf_command_writes_the_script_byte_for_byte(self):
        rng = random.Random(3)
        for data in [bytes(range(256)), b"%d %% \\ ' \" \\n", *(rng.randbytes(40) for _ in range(20))]:
            written = subprocess.run(["sh", "-c", compare.shell_printf(data)], capture_output=True, check=True)
            self.assertEqual(written.stdout, data)


def main():
    global BIN
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    options, rest = parser.parse_known_args()
    BIN = os.path.abspath(options.bin)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
