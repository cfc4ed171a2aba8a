#!/usr/bin/env bash
# Runs every fuzz target for a short while (FUZZ_SECONDS each, default 20) from its seed corpus.
# A crash, a leak, a sanitizer report, a time-out or an out-of-memory stops the run and leaves
# the reproducer in build/fuzz/findings/.
#   scripts/run-fuzz.sh [target ...]        FUZZ_SECONDS=3600 for a long run
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin="$here/build/fuzz/tests/fuzz"
seconds=${FUZZ_SECONDS:-20}
findings="$here/build/fuzz/findings"
mkdir -p "$findings"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$bin"/fuzz_*; do [ -x "$program" ] && targets+=("$(basename "$program")"); done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "No fuzz targets built in $bin."
  exit 0
fi
for target in "${targets[@]}"; do
  work=$(mktemp -d)
  trap 'rm -rf "$work" "$work.log"' EXIT
  seeds="$here/tests/fuzz/corpus/${target#fuzz_}"
  [ -d "$seeds" ] && cp -r "$seeds/." "$work/"
  # A dictionary of the format's words, where the target has one, beside its seed folder.
  dict=()
  [ -f "$seeds.dict" ] && dict=(-dict="$seeds.dict")
  echo "== $target: $seconds s"
  # -rss_limit_mb and -malloc_limit_mb turn a huge allocation into a finding; -timeout a hang
  # inside one input; the outer timeout a target that does not stop at its -max_total_time.
  status=0
  timeout --kill-after=30 $((seconds + 300)) \
    "$bin/$target" "$work" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -artifact_prefix="$findings/$target-" -print_final_stats=1 \
    >"$work.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|==[0-9]+==|SUMMARY|Done [0-9]+ runs)' "$work.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$work.log"
    echo "$target failed (exit $status); reproducer in $findings/" >&2
    exit 1
  fi
  rm -f "$work.log"
  rm -rf "$work"
  trap - EXIT
done
