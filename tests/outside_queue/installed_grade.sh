#!/usr/bin/env bash
# The grader as a package installs it: a few submissions of make_submissions.py
# graded with PREFIX/bin/queue-grade from an empty folder, with only PREFIX and
# the system on the PATH, every verdict as grade_check.py expects, and the kit
# built from the sources under PREFIX, not from this checkout.
#   installed_grade.sh PREFIX [JOBS]
set -euo pipefail
prefix=$(readlink -f "$1")
jobs=${2:-4}
cd "$(dirname "$0")/../.."
root=$PWD
# One sound folder, one that does not link, one memory error, one cost.
picked=(sound does-not-link pop_reads_freed_node push_walks)

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
python3 tests/outside_queue/make_submissions.py "$folder/all" >/dev/null
mkdir "$folder/submissions" "$folder/empty"
for name in "${picked[@]}"; do
  mv "$folder/all/$name" "$folder/submissions/"
done
python3 - "$folder/all/expected.json" "$folder/expected.json" "${picked[@]}" <<'PY'
import json, sys
expected = json.load(open(sys.argv[1]))
json.dump({name: expected[name] for name in sys.argv[3:]}, open(sys.argv[2], "w"))
PY

status=0
(cd "$folder/empty" && env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$folder/empty" LANG=C.UTF-8 \
  queue-grade --jobs "$jobs" --scripts 300 ../submissions) || status=$?
# Some submissions fail, so the grader's status is 1.
if [ "$status" -ne 1 ]; then
  echo "installed_grade.sh: the installed queue-grade gave $status, not 1" >&2
  exit 1
fi
python3 tests/outside_queue/grade_check.py --expected "$folder/expected.json" \
  "$folder/empty/.queue-grade/report/report.json"
home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$folder/empty/.queue-grade/kit/CMakeCache.txt")
if [ "$home" != "$prefix/share/linked-queue/source" ]; then
  echo "installed_grade.sh: the kit was built from $home, not from the sources under $prefix" >&2
  exit 1
fi
if grep -rqF --include=CMakeCache.txt "$root" "$folder/empty/.queue-grade"; then
  echo "installed_grade.sh: a build of the installed grader names this checkout ($root)" >&2
  exit 1
fi
echo "installed_grade.sh: the installed grader graded ${#picked[@]} submissions as expected"
