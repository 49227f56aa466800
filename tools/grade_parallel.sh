#!/usr/bin/env bash
# A grading split into shards that GNU parallel runs, here or on other machines
# over ssh, and their reports merged into one (docs/grading-at-scale.md).
#
#   grade_parallel.sh SUBMISSIONS OUT [--shards N] [--jobs J] [--sshlogin LOGIN]...
#                     [--remote-dir DIR] [--grader PROGRAM] [-- GRADER OPTION...]
#
# OUT gets, for each shard K: shard-K/ (its report) and, on this machine,
# work-K/ (its builds and copies); cache/ (the kit and the reference, built
# once and shared by the shards of a machine); failures/ (the remembered
# failures); parallel.log (GNU parallel's log of the shards); merged/ (the one
# report). Here the shards share the J processes (default: the CPUs this
# process may use). With --sshlogin the shards run on those machines, one at a
# time on each, in DIR (default queue-grade-shards, below the login's home)
# with the grader's default --jobs, and their reports come back to OUT: each
# machine needs PROGRAM (default: this checkout's tools/queue_grade.py) and
# SUBMISSIONS at the same paths as here.
#
# Exit status: the merged report's (0 every submission passes, 1 some fail);
# 2 when a shard could not grade, or on a wrong option.
set -euo pipefail

usage() {
  sed -n '5,6s/^# \{0,3\}//p' "$0" >&2
  exit 2
}

here=$(cd "$(dirname "$0")" && pwd)
grader=$here/queue_grade.py
shards=3
jobs=$(nproc)
remote_dir=queue-grade-shards
logins=()
[ $# -ge 2 ] || usage
submissions=$(cd "$1" && pwd)
out=$2
shift 2
while [ $# -gt 0 ]; do
  case $1 in
    --shards) shards=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --sshlogin) logins+=(--sshlogin "$2"); shift 2 ;;
    --remote-dir) remote_dir=$2; shift 2 ;;
    --grader) grader=$2; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
case $shards$jobs in *[!0-9]*) usage ;; esac
if [ "$shards" -lt 1 ] || [ "$jobs" -lt 1 ]; then usage; fi
command -v parallel >/dev/null || {
  echo "grade_parallel: GNU parallel is not installed (Debian: apt-get install parallel)" >&2
  exit 2
}

mkdir -p "$out"
cd "$out"
rm -rf merged shard-*/ parallel.log
# Paths relative to OUT, or to DIR on another machine, so that a shard's
# command is the same wherever it runs.
shard_command=("$grader" "$submissions" --shard "{}/$shards" --work "work-{}" --build-cache cache
               --failures failures --out "shard-{}")
if [ ${#logins[@]} -eq 0 ]; then
  parallel --will-cite -q --jobs $((shards < jobs ? shards : jobs)) --tag --line-buffer --joblog parallel.log \
    "${shard_command[@]}" --jobs $((jobs / shards > 0 ? jobs / shards : 1)) "$@" ::: $(seq "$shards") || true
else
  parallel --will-cite -q --jobs 1 "${logins[@]}" --workdir "$remote_dir" \
    --return "shard-{}/report.json" --return "shard-{}/junit.xml" --tag --line-buffer --joblog parallel.log \
    "${shard_command[@]}" "$@" ::: $(seq "$shards") || true
fi

# The grader exits 1 when a submission fails; anything else is a shard that
# did not grade, and a merge without it would pass for the whole.
failed=$(awk -F'\t' 'NR > 1 && ($7 > 1 || $8 != 0) {
           print "shard " $1 " exited " $7 ($8 != 0 ? " (signal " $8 ")" : "") ($2 != ":" ? " on " $2 : "") }' \
           parallel.log)
for k in $(seq "$shards"); do
  [ -f "shard-$k/report.json" ] || failed+=${failed:+$'\n'}"shard $k wrote no report"
done
if [ -n "$failed" ]; then
  while IFS= read -r line; do
    echo "grade_parallel: $line" >&2
  done <<<"$failed"
  echo "grade_parallel: the shards' reports are not merged" >&2
  exit 2
fi
reports=()
for k in $(seq "$shards"); do
  reports+=("shard-$k/report.json")
done
exec "$grader" --merge "${reports[@]}" --out merged
