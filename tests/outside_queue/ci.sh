#!/usr/bin/env bash
# The drivers built against queues that are not this build's own
# (tests/outside_queue/ci_parts.bash says what each check does), every build in
# a fresh folder under DIR (default build-ci/outside). After the reference, the
# checks run side by side in lanes of about three processors each, and the
# grading's shards are merged and checked last.
#   ci.sh [DIR]
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/../.."
outside=${1:-build-ci/outside}
source .ci/side_by_side.bash
source tests/outside_queue/ci_parts.bash
jobs=$(nproc)
# Lanes of about three processors, as in .ci/run.
lanes=$(default_lanes "$jobs")
current_step=""
step_started=0
timings=()
trap '[ -z "$current_step" ] || echo "ci.sh: failed in \"$current_step\"" >&2' EXIT

echo "--- reference: the default build, and the submissions to grade"
outside_reference
steps=()
for part in "${outside_parts[@]}"; do
  steps+=("${outside_name[$part]}" "$part")
done
side_by_side "$lanes" "${steps[@]}"
current_step="the grading's shards merged: every verdict as expected"
outside_merge_grading
current_step=""
printf '\n--- times\n'
printf '%s\n' "${timings[@]}"
echo "--- outside queues: all checks passed"
