# Sourced by .ci/run and tests/outside_queue/ci.sh, under set -euo pipefail.
#
# side_by_side LANES NAME FUNCTION [NAME FUNCTION ...] runs each FUNCTION as a
# step in a subshell of its own process group, at most LANES at once, in the
# order given, its output in a log of its own. When one ends it prints
# "=== NAME" and the whole log, so that logs never interleave, and appends its
# time to the caller's array `timings`. The first one to fail stops the others
# and ends the shell with its status, after setting current_step and
# step_started to name it for the caller's exit trap.
#
# A step's commands run under set -e as in the caller, for the subshell is run
# as a plain command, never where set -e is ignored.
side_by_side() {
  local lanes=$1 logs next=0 pid status index other
  shift
  local -a names=() functions=() started=()
  local -A running=()
  while [ $# -gt 0 ]; do
    names+=("$1")
    functions+=("$2")
    shift 2
  done
  logs=$(mktemp -d)
  while [ "$next" -lt ${#names[@]} ] || [ ${#running[@]} -gt 0 ]; do
    while [ "$next" -lt ${#names[@]} ] && [ ${#running[@]} -lt "$lanes" ]; do
      # Job control gives the step a process group, which a failure elsewhere stops whole.
      set -m
      (
        set +m
        "${functions[$next]}"
      ) >"$logs/$next" 2>&1 </dev/null &
      running[$!]=$next
      set +m
      started[next]=$SECONDS
      printf -- '--- started: %s\n' "${names[$next]}"
      next=$((next + 1))
    done
    status=0
    wait -n -p pid "${!running[@]}" || status=$?
    index=${running[$pid]}
    unset "running[$pid]"
    printf '\n=== %s\n' "${names[$index]}"
    cat "$logs/$index"
    if [ "$status" -ne 0 ]; then
      for other in "${!running[@]}"; do
        kill -TERM -- "-$other" 2>/dev/null || true
        wait "$other" 2>/dev/null || true
      done
      rm -rf "$logs"
      current_step=${names[$index]}
      step_started=${started[$index]}
      exit "$status"
    fi
    timings+=("$(printf '%5d s  %s' $((SECONDS - started[index])) "${names[$index]}")")
    # The time so far, for a log read while the others still run.
    printf -- '--- %s (%d steps still running, %d s in all)\n' "${timings[-1]}" ${#running[@]} "$SECONDS"
  done
  rm -rf "$logs"
}
