#!/usr/bin/env bash
# Download engine against curl: one large file from nginx on loopback, fetched whole as one
# range by the download driver (zu::Downloader) and by curl, first both capped at 20 MiB/s (the
# engine's own cap, `curl --limit-rate 20M`), then both uncapped (the driver through
# ZU_DOWNLOAD_DRIVER_UNCAPPED=1) to show the engine's own cost. Wall time, CPU seconds and peak
# memory come from /usr/bin/time -v. Neither program reports progress (curl -sS, driver
# --progress-ms 0). Runs built programs only.
# Usage: bench/download/run.sh [--quick] [build-dir]     (512 MiB; --quick: 64 MiB)
set -euo pipefail
cd "$(dirname "$0")/../.."
mib=512
if [ "${1:-}" = "--quick" ]; then mib=64; shift; fi
build=${1:-build}
driver=$build/bin/zu_download_driver
[ -x "$driver" ] || { echo "build first (cmake --build <dir> --target zu_benchmarks): $driver missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

source tools/nginx/scratch_server.sh
scratch_begin
mkdir -p "$work/out"
size=$((mib * 1024 * 1024))
head -c "$size" /dev/urandom > "$work/www/big.bin"
expected=$(md5sum < "$work/www/big.bin" | cut -d' ' -f1)
scratch_serve
url=$url/big.bin
cat "$work/www/big.bin" > /dev/null  # page cache warm for every run

# measure NAME COMMAND...: runs it under time -v, checks the file, prints "wall cpu rss_kib".
# With NAME starting "idle-" the command is expected to fail and no file is checked.
measure() {
  local name=$1; shift
  rm -f "$work/out/big.bin" "$work/out/big.bin.dwn"
  if [[ $name == idle-* ]]; then
    /usr/bin/time -v -o "$work/$name.time" "$@" > "$work/$name.out" 2>&1 || true
  else
    /usr/bin/time -v -o "$work/$name.time" "$@" > "$work/$name.out" 2>&1 ||
      { echo "$name failed:" >&2; tail -5 "$work/$name.out" >&2; exit 1; }
    [ "$(md5sum < "$work/out/big.bin" | cut -d' ' -f1)" = "$expected" ] ||
      { echo "$name: downloaded bytes differ" >&2; exit 1; }
  fi
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + p[i] }
    /User time/ { user = $2 } /System time/ { sys = $2 } /Maximum resident/ { rss = $2 }
    END { printf "%.2f %.2f %d\n", wall, user + sys, rss }' "$work/$name.time"
}

range="0-$((size - 1))"
run_pair() {  # $1 = label, $2 = curl rate option or "", $3 = driver environment or "", $4 = URL
  local label=$1 rate=$2 env=$3 from=$4 ours theirs
  ours=$(measure "$label-ours" env $env "$driver" "$from" "$work/out/big.bin" --size "$size" --progress-ms 0)
  theirs=$(measure "$label-curl" curl -sS $rate -r "$range" -o "$work/out/big.bin" "$from")
  read -r ow oc om <<<"$ours"
  read -r tw tc tm <<<"$theirs"
  printf '%-9s %-8s %8.2f %8.2f %10d\n' "$label" driver "$ow" "$oc" "$om"
  printf '%-9s %-8s %8.2f %8.2f %10d\n' "$label" curl "$tw" "$tc" "$tm"
  awk -v ow="$ow" -v oc="$oc" -v om="$om" -v tw="$tw" -v tc="$tc" -v tm="$tm" -v l="$label" 'BEGIN {
    printf "%-9s ratio    %8.2f %8.2f %10.2f\n", l, (tw > 0 ? ow / tw : 0), (tc > 0 ? oc / tc : 0), om / tm }'
}

printf 'file: %d MiB from nginx on loopback, one range request each\n' "$mib"
printf '%-9s %-8s %8s %8s %10s   (ratio: driver / curl)\n' run program wall_s cpu_s peak_kib
run_pair capped "--limit-rate 20M" "" "$url"
run_pair uncapped "" "ZU_DOWNLOAD_DRIVER_UNCAPPED=1" "$url"
# The programs' fixed footprint (libraries loaded, TLS initialised): a refused connection.
closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
run_pair idle "" "" "http://127.0.0.1:$closed/big.bin"
