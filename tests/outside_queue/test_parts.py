#!/usr/bin/env python3
"""The parts of a unittest program that ctest runs side by side, one per test
method, each named as unittest takes it on the command line (Class.test_name),
as unittest's own loader finds them in the program.

    test_parts.py list PROGRAM             the parts, one a line
    test_parts.py check PROGRAM [PART...]  status 1, naming the difference,
                                           unless PART... are the program's parts
"""

import importlib.util
import os
import sys
import unittest

sys.dont_write_bytecode = True


def parts(program):
    """Class.method of every test the program's module holds, in the loader's order."""
    name = os.path.splitext(os.path.basename(program))[0]
    # Imported as the program would be run: its folder first on the path, main() not called.
    sys.path.insert(0, os.path.dirname(os.path.abspath(program)))
    source = importlib.util.spec_from_file_location(name, program)
    module = importlib.util.module_from_spec(source)
    source.loader.exec_module(module)
    found, pending = [], [unittest.defaultTestLoader.loadTestsFromModule(module)]
    while pending:
        suite = pending.pop(0)
        for test in suite:
            if isinstance(test, unittest.TestSuite):
                pending.append(test)
            else:
                found.append(test.id().split(".", 1)[1])
    if not found:
        raise SystemExit(f"test_parts.py: {program} holds no test")
    return found


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("list", "check"):
        raise SystemExit(__doc__)
    program, registered = sys.argv[2], sys.argv[3:]
    found = parts(program)
    if sys.argv[1] == "list":
        print("\n".join(found))
        return 0
    missing = [part for part in found if part not in registered]
    unknown = [part for part in registered if part not in found]
    for part in missing:
        print(f"{program}: {part} is not registered with ctest: configure the build again")
    for part in unknown:
        print(f"{program}: {part} is registered with ctest but is no test of the program")
    return 1 if missing or unknown else 0


if __name__ == "__main__":
    sys.exit(main())
