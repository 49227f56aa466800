#!/usr/bin/env bash
# Builds everything with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# in build-sanitize/ (clang++ unless CXX names another compiler) and runs the
# whole test suite there. Extra arguments go to ctest.
#
# A queue under test is given as to cmake, in the environment:
#   QUEUE_SOURCES="$PWD/my/queue.c" INTQ_SOURCES="$PWD/my/intq.c" tests/sanitize.sh
# (QUEUE_INCLUDE_DIRS too); its build also makes unsanitized copies of the
# programs, on which the valgrind tests run. Without one, the valgrind tests are
# left out: valgrind cannot run sanitized programs.
set -euo pipefail
cd "$(dirname "$0")/.."
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
compiler=${CXX:-clang++}
queue_options=()
# C sources under test are compiled by the C compiler of the same family.
c_compiler=${CC:-}
if [ -z "$c_compiler" ] && [ "$compiler" = clang++ ]; then
  c_compiler=clang
fi
if [ -n "$c_compiler" ]; then
  queue_options+=("-DCMAKE_C_COMPILER=$c_compiler")
fi
for option in QUEUE_SOURCES INTQ_SOURCES QUEUE_INCLUDE_DIRS; do
  if [ -n "${!option:-}" ]; then
    queue_options+=("-D$option=${!option}")
  fi
done
# The previous run's queue options are forgotten, whichever are given now.
cmake -S . -B build-sanitize "${generator[@]}" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUEUE_SANITIZE=ON -DQUEUE_WERROR=ON -UQUEUE_SOURCES -UINTQ_SOURCES -UQUEUE_INCLUDE_DIRS \
      "${queue_options[@]}" >/dev/null
cmake --build build-sanitize -j "$(nproc)"
# Any report fails the test that met it; leaks are reported at exit. The tests
# are given the same (tests/CMakeLists.txt); these are for anything else ctest runs.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-sanitize -j "$(nproc)" --output-on-failure "$@"
