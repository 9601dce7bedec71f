#!/usr/bin/env bash
# File verification speed: the launcher's Md5Checker against md5sum on the same files (page
# cache warm for both). Usage: bench/md5_checker/run.sh [--quick] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
mb=512
if [ "${1:-}" = "--quick" ]; then mb=64; shift; fi
bin=${1:-build}/bin/bench_md5_checker
[ -x "$bin" ] || { echo "build first (cmake --build <dir> --target zu_benchmarks): $bin missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/big.bin"
for i in $(seq 1 200); do head -c $((i * 997)) /dev/urandom > "$work/small_$i.bin"; done
cat "$work"/* > /dev/null

best() {  # best wall time of three runs, in seconds
  local best=
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

[ "$("$bin" "$work/big.bin" | cut -d' ' -f1)" = "$(md5sum "$work/big.bin" | cut -d' ' -f1)" ] ||
  { echo "digests differ" >&2; exit 1; }
ours=$(best "$bin" "$work"/*)
theirs=$(best md5sum "$work"/*)
printf 'files: 1 x %d MiB + 200 small\n' "$mb"
printf 'Md5Checker %.3f s, md5sum %.3f s, ratio %.2f (below 1 is faster)\n' \
  "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
