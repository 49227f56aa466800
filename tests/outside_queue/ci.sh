#!/usr/bin/env bash
# The drivers built against queues that are not this build's own, each build in
# a fresh directory under DIR (default build-ci/outside):
# - the planted-fault fixture: the comparison must find the fault, name its
#   class and exit 1 with a shrunken script;
# - the sound C fixtures, and the project's own queues given through the same
#   options as an outside implementation: the whole suite and the comparison pass;
# - a folder of submissions (the fixture faults, the sound fixtures, builds that
#   fail), graded in one run: every verdict as expected;
# - hostile submissions graded beside a tree of canaries (hostile_test.py):
#   every attack contained, the sound submission after them passing.
#   ci.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=${1:-build-ci/outside}
jobs=4
fixtures=$root/tests/outside_queue/fixtures

# configure_and_build DIR [CMAKE_ARG...]: a fresh build of DIR.
configure_and_build() {
  local dir=$1
  shift
  rm -rf "$dir"
  cmake -B "$dir" -DQUEUE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
}

compare() {
  python3 tools/queue_compare.py --reference "$out/reference/bin" --candidate "$1/bin"
}

echo "--- reference: the default build"
configure_and_build "$out/reference" -DBUILD_TESTING=OFF -DQUEUE_HARNESS=ON

echo "--- the planted fault must be found"
configure_and_build "$out/planted-fault" -DBUILD_TESTING=OFF -DQUEUE_SOURCES="$fixtures/planted_fault.c"
status=0
compare "$out/planted-fault" >"$out/planted-fault/compare.txt" || status=$?
cat "$out/planted-fault/compare.txt"
if [ "$status" -ne 1 ]; then
  echo "ci.sh: the comparison with the planted fault gave $status, not 1" >&2
  exit 1
fi
length=$(sed -n 's/^shortest script found: \([0-9]*\) command.*/\1/p' "$out/planted-fault/compare.txt" | head -n 1)
if [ -z "$length" ] || [ "$length" -gt 6 ]; then
  echo "ci.sh: no shrunken script of at most 6 commands for the planted fault" >&2
  exit 1
fi
if ! grep -q '^queue-int: callback protocol: ' "$out/planted-fault/compare.txt"; then
  echo "ci.sh: the planted fault's report does not name the class callback protocol" >&2
  exit 1
fi

for build in sound-fixtures own-queues; do
  if [ "$build" = sound-fixtures ]; then
    sources=("$fixtures/queue.c" "$fixtures/intq.c")
  else
    sources=("$root/queue/queue.cpp" "$root/basic/intq.cpp")
  fi
  echo "--- $build: ${sources[*]}: the whole suite and the comparison"
  configure_and_build "$out/$build" -DQUEUE_SOURCES="${sources[0]}" -DINTQ_SOURCES="${sources[1]}"
  ctest --test-dir "$out/$build" -j "$jobs" --output-on-failure
  compare "$out/$build"
done
echo "--- a folder of submissions, graded: every verdict as expected"
rm -rf "$out/submissions" "$out/grade"
python3 tests/outside_queue/make_submissions.py "$out/submissions" >/dev/null
status=0
python3 tools/queue_grade.py "$out/submissions" --reference "$out/reference/bin" --work "$out/grade" \
  --failures "$out/grade/failures" >"$out/grade.txt" || status=$?
cat "$out/grade.txt"
if [ "$status" -ne 1 ]; then
  echo "ci.sh: grading the submissions gave $status, not 1" >&2
  exit 1
fi
python3 tests/outside_queue/grade_check.py --expected "$out/submissions/expected.json" "$out/grade/report/report.json"
echo "--- hostile submissions, graded beside canaries: every attack contained"
python3 tests/outside_queue/hostile_test.py
echo "--- outside queues: all checks passed"
