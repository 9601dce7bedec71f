#!/usr/bin/env bash
# The deep repair's file check against md5sum over the same files, page cache warm for both:
# (a) 4 files of 1 GiB, (b) 50,000 files of 8 KiB. Prints each ratio (below 1 is faster).
# Usage: bench/repair/run.sh [--quick] [build-dir]   (--quick: 4 x 64 MiB and 5,000 files)
set -euo pipefail
cd "$(dirname "$0")/../.."
big_mib=1024 small_count=50000
if [ "${1:-}" = "--quick" ]; then big_mib=64 small_count=5000; shift; fi
bin=${1:-build}/bin/bench_file_check
[ -x "$bin" ] || { echo "build first (cmake --build <dir> --target zu_benchmarks): $bin missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# best wall time of three runs of "$@" in folder $1 with standard input from file $2, in seconds
best() {
  local dir=$1 input=$2 best=; shift 2
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N); (cd "$dir" && "$@" < "$input" > /dev/null); end=$(date +%s.%N)
    t=$(seconds "$start" "$end")
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

compare() {  # name folder
  local name=$1 dir=$2
  (cd "$dir" && find . -type f -printf '%P\0' | sort -z > "$work/$name.list")
  (cd "$dir" && xargs -0 md5sum < "$work/$name.list" > "$work/$name.md5")
  find "$dir" -type f -print0 | xargs -0 cat > /dev/null
  local ours theirs
  ours=$(best "$dir" "$work/$name.md5" "$(readlink -f "$bin")" .)
  theirs=$(best "$dir" "$work/$name.list" xargs -0 md5sum)
  printf '%s: file check %.3f s, md5sum %.3f s, ratio %.2f\n' "$name" "$ours" "$theirs" \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
}

mkdir -p "$work/big" "$work/small"
for i in 1 2 3 4; do head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$work/big/part$i.bin"; done
compare "4 x $big_mib MiB" "$work/big"
rm -rf "$work/big"

python3 - "$work/small" "$small_count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, f"d{i // 500:03d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:05d}.bin"), "wb") as f:
        f.write(os.urandom(8192))
PY
compare "$small_count x 8 KiB" "$work/small"
