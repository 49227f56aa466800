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
#   every attack contained, the sound submission after them passing;
# - the GNU parallel recipe over 3 shards (shard_recipe_test.py): the merged
#   verdicts those of a grading on one machine.
# After the reference, the others run side by side in lanes of about four
# processors each. With QUEUE_ONE_FAULT_PER_CLASS=1 the folder
# holds one fault of each class (make_submissions.py --one-per-class).
#   ci.sh [DIR]
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/../.."
root=$PWD
source "$root/.ci/side_by_side.bash"
out=${1:-build-ci/outside}
jobs=$(nproc)
# Lanes of about four processors, as in .ci/run.
lanes=$(((jobs + 3) / 4))
fixtures=$root/tests/outside_queue/fixtures
current_step=""
step_started=0
timings=()
trap '[ -z "$current_step" ] || echo "ci.sh: failed in \"$current_step\"" >&2' EXIT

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

planted_fault() {
  local status length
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
}

# given_as_sources NAME QUEUE_SOURCE INTQ_SOURCE [CMAKE_ARG...]: the suite that
# judges a queue under test, and the comparison.
given_as_sources() {
  configure_and_build "$out/$1" -DQUEUE_SOURCES="$2" -DINTQ_SOURCES="$3" "${@:4}"
  ctest --test-dir "$out/$1" -j "$jobs" --output-on-failure -E '^outside\.'
  compare "$out/$1"
}

# The queue tests judged by their traces need queues given as sources: the
# fixtures' build runs those harness tests too (and a hanging unit test),
# which such a build leaves out.
sound_fixtures() {
  given_as_sources sound-fixtures "$fixtures/queue.c" "$fixtures/intq.c" -DQUEUE_HARNESS_TESTS=ON
  ctest --test-dir "$out/sound-fixtures" -j "$jobs" --output-on-failure -R '^outside\.(unit_verdict|hang)$'
}

own_queues() { given_as_sources own-queues "$root/queue/queue.cpp" "$root/basic/intq.cpp"; }

grading() {
  local subset=() status
  [ "${QUEUE_ONE_FAULT_PER_CLASS:-0}" != 1 ] || subset=(--one-per-class)
  rm -rf "$out/submissions" "$out/grade"
  python3 tests/outside_queue/make_submissions.py "$out/submissions" "${subset[@]}" >/dev/null
  status=0
  python3 tools/queue_grade.py "$out/submissions" --reference "$out/reference/bin" --work "$out/grade" \
    --failures "$out/grade/failures" >"$out/grade.txt" || status=$?
  cat "$out/grade.txt"
  if [ "$status" -ne 1 ]; then
    echo "ci.sh: grading the submissions gave $status, not 1" >&2
    exit 1
  fi
  python3 tests/outside_queue/grade_check.py --expected "$out/submissions/expected.json" "$out/grade/report/report.json"
}

hostile() { python3 tests/outside_queue/hostile_test.py; }

shards() { python3 tests/outside_queue/shard_recipe_test.py --jobs "$jobs"; }

# Each check a part of its own.
side_by_side "$lanes" \
  "the planted fault must be found" planted_fault \
  "sound-fixtures: $fixtures/queue.c $fixtures/intq.c: the whole suite and the comparison" sound_fixtures \
  "own-queues: $root/queue/queue.cpp $root/basic/intq.cpp: the whole suite and the comparison" own_queues \
  "a folder of submissions, graded: every verdict as expected" grading \
  "hostile submissions, graded beside canaries: every attack contained" hostile \
  "GNU parallel over 3 shards, here and through ssh: the merged verdicts those of one machine" shards
printf '\n--- times\n'
printf '%s\n' "${timings[@]}"
echo "--- outside queues: all checks passed"
