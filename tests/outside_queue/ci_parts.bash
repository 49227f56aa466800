# Sourced by tests/outside_queue/ci.sh and .ci/run, from the checkout's root and
# under set -euo pipefail: the drivers built against queues that are not this
# build's own, each check a function, each build in a fresh folder under
# $outside (default build-ci/outside):
# - outside_reference, first, for the others use it: the default build, and the
#   folder of submissions to grade;
# - the planted-fault fixture: the comparison must find the fault, name its
#   class and exit 1 with a shrunken script;
# - the sound C fixtures, and the project's own queues given through the same
#   options as an outside implementation: the whole suite and the comparison pass;
# - a folder of submissions (the fixture faults, the sound fixtures, builds that
#   fail), graded in $grading_shards shards side by side, then merged: every
#   verdict as expected;
# - hostile submissions graded beside a tree of canaries (hostile_test.py):
#   every attack contained, the sound submission after them passing;
# - the GNU parallel recipe over 3 shards (shard_recipe_test.py): the merged
#   verdicts those of a grading on one machine.
# outside_parts lists the checks after the reference, the longest first, and
# outside_name names each; outside_merge_grading follows the shards. Each takes
# the processors it may use when it starts (nproc sees a caller's lane). With
# QUEUE_ONE_FAULT_PER_CLASS=1 the folder holds one fault of each class
# (make_submissions.py --one-per-class).
outside=${outside:-build-ci/outside}
fixtures=tests/outside_queue/fixtures
# Three shards keep the grading, the longest check, within the others' time.
grading_shards=3

# configure_and_build DIR [CMAKE_ARG...]: a fresh build of DIR.
configure_and_build() {
  local dir=$1
  shift
  rm -rf "$dir"
  cmake -B "$dir" -DQUEUE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)" >/dev/null
}

# The reference's cost figures are measured once, by the first comparison to need them.
compare() {
  python3 tools/queue_compare.py --reference "$outside/reference/bin" --candidate "$1/bin" \
    --cost-reference "$outside/cost-reference.json"
}

outside_reference() {
  local subset=()
  configure_and_build "$outside/reference" -DBUILD_TESTING=OFF -DQUEUE_HARNESS=ON
  [ "${QUEUE_ONE_FAULT_PER_CLASS:-0}" != 1 ] || subset=(--one-per-class)
  rm -rf "$outside/submissions" "$outside"/grade* "$outside"/cost-reference.json*
  python3 tests/outside_queue/make_submissions.py "$outside/submissions" "${subset[@]}" >/dev/null
}

outside_planted_fault() {
  local status length dir=$outside/planted-fault
  configure_and_build "$dir" -DBUILD_TESTING=OFF -DQUEUE_SOURCES="$PWD/$fixtures/planted_fault.c"
  status=0
  compare "$dir" >"$dir/compare.txt" || status=$?
  cat "$dir/compare.txt"
  if [ "$status" -ne 1 ]; then
    echo "ci: the comparison with the planted fault gave $status, not 1" >&2
    exit 1
  fi
  length=$(sed -n 's/^shortest script found: \([0-9]*\) command.*/\1/p' "$dir/compare.txt" | head -n 1)
  if [ -z "$length" ] || [ "$length" -gt 6 ]; then
    echo "ci: no shrunken script of at most 6 commands for the planted fault" >&2
    exit 1
  fi
  if ! grep -q '^queue-int: callback protocol: ' "$dir/compare.txt"; then
    echo "ci: the planted fault's report does not name the class callback protocol" >&2
    exit 1
  fi
}

# given_as_sources NAME QUEUE_SOURCE INTQ_SOURCE [CMAKE_ARG...]: the suite that
# judges a queue under test, and the comparison.
given_as_sources() {
  configure_and_build "$outside/$1" -DQUEUE_SOURCES="$2" -DINTQ_SOURCES="$3" "${@:4}"
  ctest --test-dir "$outside/$1" -j "$(nproc)" --output-on-failure -E '^outside\.'
  compare "$outside/$1"
}

# The queue tests judged by their traces need queues given as sources: the
# fixtures' build runs those harness tests too (and a hanging unit test),
# which such a build leaves out.
outside_sound_fixtures() {
  given_as_sources sound-fixtures "$PWD/$fixtures/queue.c" "$PWD/$fixtures/intq.c" -DQUEUE_HARNESS_TESTS=ON
  ctest --test-dir "$outside/sound-fixtures" -j "$(nproc)" --output-on-failure --no-tests=error \
    -R '^outside\.(unit_verdict|hang)$'
}

outside_own_queues() { given_as_sources own-queues "$PWD/queue/queue.cpp" "$PWD/basic/intq.cpp"; }

# grade_shard K: the K-th shard of the folder, its kit built once for all
# shards; some submissions fail, so a grading that exits 0 is wrong too.
grade_shard() {
  local status=0 work=$outside/grade-$1
  python3 tools/queue_grade.py "$outside/submissions" --reference "$outside/reference/bin" --work "$work" \
    --build-cache "$outside/grade-cache" --failures "$work/failures" --shard "$1/$grading_shards" \
    >"$work.txt" || status=$?
  cat "$work.txt"
  if [ "$status" -ne 1 ]; then
    echo "ci: grading shard $1/$grading_shards of the submissions gave $status, not 1" >&2
    exit 1
  fi
}
outside_grade_1() { grade_shard 1; }
outside_grade_2() { grade_shard 2; }
outside_grade_3() { grade_shard 3; }

outside_merge_grading() {
  local reports=() k status=0
  for k in $(seq "$grading_shards"); do
    reports+=("$outside/grade-$k/report/report.json")
  done
  python3 tools/queue_grade.py --merge "${reports[@]}" --out "$outside/grade/report" >"$outside/grade.txt" ||
    status=$?
  cat "$outside/grade.txt"
  if [ "$status" -ne 1 ]; then
    echo "ci: the merged grading of the submissions gave $status, not 1" >&2
    exit 1
  fi
  python3 tests/outside_queue/grade_check.py --expected "$outside/submissions/expected.json" \
    "$outside/grade/report/report.json"
}

outside_hostile() { python3 tests/outside_queue/hostile_test.py; }

outside_shards() { python3 tests/outside_queue/shard_recipe_test.py --jobs "$(nproc)"; }

outside_parts=(outside_grade_1 outside_grade_2 outside_grade_3 outside_hostile outside_shards outside_sound_fixtures
               outside_own_queues outside_planted_fault)
declare -A outside_name=(
  [outside_grade_1]="a folder of submissions, graded: shard 1 of $grading_shards"
  [outside_grade_2]="a folder of submissions, graded: shard 2 of $grading_shards"
  [outside_grade_3]="a folder of submissions, graded: shard 3 of $grading_shards"
  [outside_hostile]="hostile submissions, graded beside canaries: every attack contained"
  [outside_shards]="GNU parallel over 3 shards, here and through ssh: the merged verdicts those of one machine"
  [outside_sound_fixtures]="sound fixtures given as sources: the whole suite and the comparison"
  [outside_own_queues]="the project's own queues given as sources: the whole suite and the comparison"
  [outside_planted_fault]="the planted fault must be found"
)
