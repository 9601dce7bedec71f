#!/usr/bin/env bash
# zu_fault_server as a program: prints one URL per host, applies --rule, writes --log, and ends
# cleanly on SIGTERM.
set -euo pipefail
program=${1:?path of zu_fault_server}
sandbox=${ZU_SANDBOX_DIR:?run inside the test sandbox}
mkdir -p "$sandbox/www"
head -c 5000 /dev/urandom > "$sandbox/www/a.bin"

"$program" --root "$sandbox/www" --port 0 --port 0 --rule "host=1,status=500" \
  --rule "path=/a.bin,host=0,skip=1,times=1,drop=100" --log "$sandbox/log.jsonl" \
  > "$sandbox/urls" 2> "$sandbox/err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ "$(wc -l < "$sandbox/urls")" -ge 2 ] && break; sleep 0.05; done
host0=$(sed -n 1p "$sandbox/urls")
host1=$(sed -n 2p "$sandbox/urls")

curl -sf -r 10-19 "$host0/a.bin" | cmp - <(tail -c +11 "$sandbox/www/a.bin" | head -c 10)
rc=0; curl -s "$host0/a.bin" -o /dev/null || rc=$?
[ "$rc" = 18 ]  # dropped after 100 bytes: partial file
[ "$(curl -s -o /dev/null -w '%{http_code}' "$host1/a.bin")" = 500 ]

kill -TERM "$pid"
wait "$pid"
trap - EXIT
[ "$(wc -l < "$sandbox/log.jsonl")" = 3 ]
grep -q '"range":"bytes=10-19"' "$sandbox/log.jsonl"
grep -q '"bodyBytesSent":100' "$sandbox/log.jsonl"
grep -q '"status":500' "$sandbox/log.jsonl"

# Bad arguments are refused with a usage text.
if "$program" --root "$sandbox/www" --rule "colour=red" 2> "$sandbox/usage"; then exit 1; fi
grep -q "unknown rule key" "$sandbox/usage"
echo ok
