#!/usr/bin/env bash
# Builds everything with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# in build-sanitize/ and runs the whole test suite there (the valgrind variants
# are left out: they cannot run sanitized programs). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
compiler=${CXX:-clang++}
cmake -S . -B build-sanitize "${generator[@]}" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUEUE_SANITIZE=ON -DQUEUE_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$(nproc)"
# Any report fails the test that met it; leaks are reported at exit.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-sanitize -j "$(nproc)" --output-on-failure "$@"
