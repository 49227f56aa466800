# Sourced by .ci/run and tests/outside_queue/ci.sh, under set -euo pipefail.
#
# side_by_side LANES NAME FUNCTION [NAME FUNCTION ...] runs each FUNCTION as a
# step in a subshell of its own process group, at most LANES at once, in the
# order given, its output in a log of its own. A FUNCTION that the caller's
# associative array `step_needs` maps to another starts once that one has
# passed; the first that can start is taken. When one ends it prints
# "=== NAME" and the whole log, so that logs never interleave, and appends its
# time and its processor time (what `times` counts: the processes it waited for)
# to the caller's array `timings`. Once one fails no other starts; those
# running are let finish, since a step's children may be in process groups and
# sessions of their own (ci.sh's parts, the grader's comparisons) that no signal
# to the step's group reaches. Then the shell ends with the first failure's
# status, current_step and step_started naming it for the caller's exit trap.
#
# Each lane has a share of the processors this shell may use, and a step runs
# pinned to its lane's share, and its $jobs is that share's count: nproc, ctest -j
# and the grader's --jobs in it see that share, so that steps side by side do not
# each take the whole machine.
#
# A step's commands run under set -e as in the caller, for the subshell is run
# as a plain command, never where set -e is ignored.
side_by_side() {
  local lanes=$1 logs next pid status index failed="" failed_status=0 lane need
  shift
  local -a names=() functions=() started=() shares=() free=() waiting=()
  local -A running=() lane_of=() passed=()
  mapfile -t shares < <(python3 -c '
import os, sys
cpus, lanes = sorted(os.sched_getaffinity(0)), max(1, min(int(sys.argv[1]), len(os.sched_getaffinity(0))))
for lane in range(lanes):
    print(",".join(map(str, cpus[lane::lanes])))' "$lanes")
  for lane in "${!shares[@]}"; do
    free+=("$lane")
  done
  while [ $# -gt 0 ]; do
    waiting+=(${#names[@]})
    names+=("$1")
    functions+=("$2")
    shift 2
  done
  logs=$(mktemp -d)
  while [ ${#running[@]} -gt 0 ] || { [ -z "$failed" ] && [ ${#waiting[@]} -gt 0 ]; }; do
    while [ -z "$failed" ] && [ ${#free[@]} -gt 0 ]; do
      # The first waiting step whose need, if any, has passed.
      next=""
      for index in "${!waiting[@]}"; do
        need=${step_needs[${functions[${waiting[$index]}]}]:-}
        if [ -z "$need" ] || [ -n "${passed[$need]:-}" ]; then
          next=${waiting[$index]}
          unset "waiting[$index]"
          break
        fi
      done
      [ -n "$next" ] || break
      lane=${free[-1]}
      unset 'free[-1]'
      # Job control gives each step a process group of its own.
      set -m
      (
        set +m
        taskset -p -c "${shares[$lane]}" $BASHPID >/dev/null
        # The callers' steps size their builds and tests by $jobs.
        jobs=$(nproc)
        trap "times >'$logs/$next.times'" EXIT
        "${functions[$next]}"
      ) >"$logs/$next" 2>&1 </dev/null &
      running[$!]=$next
      lane_of[$!]=$lane
      set +m
      started[next]=$SECONDS
      printf -- '--- started: %s\n' "${names[$next]}"
    done
    if [ ${#running[@]} -eq 0 ]; then
      next=("${waiting[@]}")
      printf -- '--- %s needs %s, which is no step here\n' "${names[next]}" "${step_needs[${functions[next]}]}" >&2
      exit 1
    fi
    status=0
    wait -n -p pid "${!running[@]}" || status=$?
    index=${running[$pid]}
    free+=("${lane_of[$pid]}")
    unset "running[$pid]" "lane_of[$pid]"
    printf '\n=== %s\n' "${names[$index]}"
    cat "$logs/$index"
    if [ "$status" -ne 0 ]; then
      printf -- '--- %s failed (exit status %d) after %d s; the %d still running are let finish\n' \
        "${names[$index]}" "$status" $((SECONDS - started[index])) ${#running[@]}
      if [ -z "$failed" ]; then
        failed=$index
        failed_status=$status
      fi
      continue
    fi
    passed[${functions[$index]}]=1
    timings+=("$(printf '%5d s %6d CPU-s  %s' $((SECONDS - started[index])) "$(cpu_seconds "$logs/$index.times")" \
      "${names[$index]}")")
    # The time so far, for a log read while the others still run.
    printf -- '--- %s (%d steps still running, %d s in all)\n' "${timings[-1]}" ${#running[@]} "$SECONDS"
  done
  rm -rf "$logs"
  if [ -n "$failed" ]; then
    current_step=${names[$failed]}
    step_started=${started[$failed]}
    exit "$failed_status"
  fi
}

# default_lanes PROCESSORS: lanes of about three processors each, one below six.
default_lanes() { echo $(($1 < 6 ? 1 : $1 / 3)); }

# cpu_seconds FILE: the whole seconds of processor time in FILE, the output of
# `times` (the shell's and its waited-for children's, user and system).
cpu_seconds() {
  awk '{ for (i = 1; i <= NF; i++) { split($i, t, /[ms]/); sum += t[1] * 60 + t[2] } } END { printf "%d", sum }' "$1"
}
