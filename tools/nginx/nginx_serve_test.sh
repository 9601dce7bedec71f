#!/usr/bin/env bash
# nginx_serve.sh starts nginx on loopback over a folder, serves exact ranges, and stops it.
set -euo pipefail
script=$(dirname "$0")/nginx_serve.sh
sandbox=${ZU_SANDBOX_DIR:?run inside the test sandbox}
mkdir -p "$sandbox/www/子目录" "$sandbox/work"
head -c 300000 /dev/urandom > "$sandbox/www/子目录/data.bin"
trap 'bash "$script" stop --work "$sandbox/work" || true' EXIT

url=$(bash "$script" start --root "$sandbox/www" --work "$sandbox/work" --access-log)
[[ "$url" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || { echo "bad url $url"; exit 1; }
[ "$(bash "$script" url --work "$sandbox/work")" = "$url" ]
if bash "$script" start --root "$sandbox/www" --work "$sandbox/work" 2>/dev/null; then
  echo "a second start must refuse"; exit 1
fi

curl -sf -r 1000-1999 "$url/子目录/data.bin" -o "$sandbox/part"
cmp "$sandbox/part" <(tail -c +1001 "$sandbox/www/子目录/data.bin" | head -c 1000)
code=$(curl -s -o /dev/null -w '%{http_code}' -r 1000-1999 "$url/子目录/data.bin")
[ "$code" = 206 ]
curl -sf "$url/子目录/data.bin" | cmp - "$sandbox/www/子目录/data.bin"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$url/missing")" = 404 ]
grep -q '"bytes=1000-1999" 206 1000' "$sandbox/work/access.log"

pid=$(cat "$sandbox/work/nginx.pid")
bash "$script" stop --work "$sandbox/work"
! kill -0 "$pid" 2>/dev/null
! curl -s "$url/子目录/data.bin" -o /dev/null

# The benchmarks' scratch helper: serves what the script writes and leaves nothing behind.
helper=$(dirname "$0")/scratch_server.sh
out=$(TMPDIR=$sandbox bash -c "source '$helper' && scratch_begin && echo hello > \"\$work/www/a.txt\" &&
  scratch_serve && echo \"\$work\" && curl -sf \"\$url/a.txt\" && cat \"\$work/nginx/nginx.pid\"")
scratch=$(sed -n 1p <<< "$out")
[ "$(sed -n 2p <<< "$out")" = hello ]
scratch_pid=$(sed -n 3p <<< "$out")
[[ "$scratch" == "$sandbox"/* ]]
[ ! -e "$scratch" ]
! kill -0 "$scratch_pid" 2>/dev/null
echo ok
