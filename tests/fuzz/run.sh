#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz/, runs each for a bounded time (first
# argument, seconds, default 60) from a seed corpus of the transcript inputs,
# then replays the whole corpus once more; the four targets run at once, each
# on a core of its own. Any crash, leak, sanitizer report or difference from the
# model fails the script.
set -euo pipefail
cd "$(dirname "$0")/../.."
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
seconds=${1:-60}
build=build-fuzz

# Fuzz target, the program whose transcript inputs seed it, and its dictionary.
targets=(
  "fuzz_queue_int:queue-int:tests/fuzz/queue_int.dict"
  "fuzz_queue_str:queue-str:tests/fuzz/queue_str.dict"
  "fuzz_queue_rec:queue-rec:tests/fuzz/queue_rec.dict"
  "fuzz_queue_basic:queue-basic:tests/fuzz/queue_int.dict" # the same tokens as queue-int
)

cmake -S . -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUEUE_FUZZ=ON -DQUEUE_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# Bounded inputs keep the queue, and so the memory, small.
limits=(-max_len=4096 -rss_limit_mb=1024 -malloc_limit_mb=512 -timeout=10)

# One target: its seeds, the fuzzing, then the replay of the corpus it grew.
fuzz_one() {
  local target=$1 program=$2 dictionary=$3
  local corpus=$build/corpus/$target findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  python3 tests/fuzz/make_corpus.py "$program" "$corpus" tests/transcripts/*.t
  echo "== $target: fuzzing for $seconds s"
  "$build/fuzz/$target" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -dict="$dictionary" -artifact_prefix="$findings/" "$corpus"
  echo "== $target: replaying the corpus"
  "$build/fuzz/$target" "${limits[@]}" -runs=0 "$corpus"
}

mkdir -p "$build/logs"
names=()
pids=()
for entry in "${targets[@]}"; do
  IFS=: read -r target program dictionary <<<"$entry"
  fuzz_one "$target" "$program" "$dictionary" >"$build/logs/$target.txt" 2>&1 &
  names+=("$target")
  pids+=($!)
done

# Each target's log once it is done, and every failure named.
failed=()
for i in "${!pids[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  cat "$build/logs/${names[$i]}.txt"
  if [ "$status" -ne 0 ]; then
    failed+=("${names[$i]}")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "tests/fuzz/run.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "== every target fuzzed for $seconds s and its corpus replayed, no finding"
