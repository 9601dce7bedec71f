#!/usr/bin/env bash
# Package extraction speed: the installer's Run7z (7-Zip in a child process, its output read and
# parsed for progress) against "7zz x" alone on the same package of many small and a few large
# files (about 1 GiB; --quick: about 128 MiB). Each side extracts into a fresh folder; the best of
# five alternating runs counts. Usage: bench/extract/run.sh [--quick] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
large_mb=300 large=3 small=4000
if [ "${1:-}" = "--quick" ]; then large_mb=32; small=1000; shift; fi
bin=${1:-build}/bin/bench_run7z
[ -x "$bin" ] || { echo "build first (cmake --build <dir> --target zu_benchmarks): $bin missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/Client/big" "$work/src/Client/small"
for i in $(seq 1 $large); do head -c $((large_mb * 1024 * 1024)) /dev/urandom > "$work/src/Client/big/blob_$i.bin"; done
python3 - "$work/src/Client/small" "$small" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
for i in range(count):
    sub = os.path.join(folder, f"d{i % 50}")
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, f"f{i}.dat"), "wb") as f:
        f.write(rng.randbytes(rng.randint(1000, 60000)))
PY
(cd "$work/src" && 7zz a -tzip -mx=1 -bso0 -bsp0 "$work/data.zip" .)
printf '#!/bin/sh\nexec 7zz "$@"\n' > "$work/7z.exe"
chmod +x "$work/7z.exe"
cat "$work/data.zip" > /dev/null

elapsed() {  # wall time of one run into a fresh folder, in seconds
  rm -rf "$work/out"
  sync
  local start end
  start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

"$bin" "$work/7z.exe" "$work/data.zip" "$work/out"
[ "$(find "$work/out" -type f | wc -l)" -eq $((large + small)) ] || { echo "extraction incomplete" >&2; exit 1; }
# Alternating runs, so both sides meet the same load on a shared machine; the best of five counts.
# 7zz itself runs slower when its output goes to a pipe rather than to /dev/null, as any caller
# that reads its progress must have it: the piped run shows that share.
piped() { 7zz x -bsp1 -sccUTF-8 -y -aoa "-o$work/out" "$work/data.zip" | cat; }
ours= theirs= theirs_piped=
for _ in 1 2 3 4 5; do
  ours=$(min "$ours" "$(elapsed "$bin" "$work/7z.exe" "$work/data.zip" "$work/out")")
  theirs=$(min "$theirs" "$(elapsed 7zz x -bsp1 -sccUTF-8 -y -aoa "-o$work/out" "$work/data.zip")")
  theirs_piped=$(min "$theirs_piped" "$(elapsed piped)")
done
size=$(du -sm "$work/src" | cut -f1)
printf 'package: %d MiB, %d large + %d small files\n' "$size" "$large" "$small"
printf 'Run7z %.3f s, 7zz alone %.3f s, ratio %.3f (target at most 1.03)\n' \
  "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
printf '7zz alone with its output piped %.3f s, ratio %.3f\n' \
  "$theirs_piped" "$(awk -v a="$ours" -v b="$theirs_piped" 'BEGIN { print a / b }')"
