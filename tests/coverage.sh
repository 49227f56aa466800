#!/usr/bin/env bash
# Line and branch coverage of the program code (queue/, io/, driver/, basic/, programs/) over
# the whole test suite but its valgrind variants, built with clang's source-based
# coverage in build-coverage/. Prints the summary per file; the annotated source
# goes to build-coverage/coverage.txt. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
build=build-coverage
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DQUEUE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
LLVM_PROFILE_FILE="$PWD/$build/profiles/%p-%m.profraw" \
  ctest --test-dir "$build" -j "$(nproc)" -LE leak --output-on-failure "$@"
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/coverage.profdata"

objects=("$build/bin/queue-int")
for program in queue-str queue-rec queue-basic; do
  objects+=(-object "$build/bin/$program")
done
objects+=(-object "$build/tests/unit_tests" -object "$build/harness/with-failing-alloc")
sources=(queue io driver basic programs)
llvm-cov show "${objects[@]}" -instr-profile="$build/coverage.profdata" -show-branches=count \
    -show-line-counts-or-regions "${sources[@]}" >"$build/coverage.txt"
llvm-cov report "${objects[@]}" -instr-profile="$build/coverage.profdata" -show-branch-summary \
    -show-region-summary=false -show-instantiation-summary=false "${sources[@]}"
