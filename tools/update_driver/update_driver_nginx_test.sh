#!/usr/bin/env bash
# zu_update_driver against nginx on loopback: a first download paused part way and finished by
# a second run, then an update that fetches only the file that changed.
# Usage: update_driver_nginx_test.sh DRIVER SOURCE_DIR
set -euo pipefail
driver=${1:?driver}
source_dir=${2:?source dir}
sandbox=${ZU_SANDBOX_DIR:?run inside the test sandbox}
serve=$source_dir/tools/nginx/nginx_serve.sh
www=$sandbox/www game=$sandbox/game
mkdir -p "$www" "$sandbox/nginx" "$game/Launcher"
trap 'bash "$serve" stop --work "$sandbox/nginx" >/dev/null 2>&1 || true' EXIT
# A failed check ends the script through set -e: say which one, with what the server saw.
trap 'echo "failed at line $LINENO: $BASH_COMMAND"; cat "$sandbox/nginx/access.log" 2>/dev/null' ERR

# Two whole files (one with a Chinese name) and three members of one blob, gaps between them.
python3 - "$www" "$sandbox" <<'PY'
import hashlib, json, os, random, sys
www, sandbox = sys.argv[1], sys.argv[2]
rng = random.Random(3)
def put(rel, data):
    path = os.path.join(www, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)
def rec(file, data, kind, offset, url):
    return {"file": file, "md5": hashlib.md5(data).hexdigest(), "fileType": kind, "fileSize": len(data),
            "offset": offset, "url": url}
big, small = rng.randbytes(6 << 20), rng.randbytes(70000)
put("src/Game.exe", big)
put("src/数据/角色.pak", small)
records = [rec("Game.exe", big, "src", 0, "src/Game.exe"), rec("数据/角色.pak", small, "src", 0, "src/数据/角色.pak")]
blob = b"head"
for i, size in enumerate([1, 300000, 45000]):
    member = rng.randbytes(size)
    records.append(rec("members/%d.dat" % i, member, "merge", len(blob), "blob/m.pak"))
    blob += member + b"gap" * 100
put("blob/m.pak", blob)
json.dump({"fileList": records}, open(os.path.join(sandbox, "v1.json"), "w"), ensure_ascii=False)
# Version 2 changes the Chinese-named file only; its old record is recorded with upper-case MD5
# digits elsewhere to show that case does not count.
small2 = rng.randbytes(80000)
put("src/数据/角色2.pak", small2)
records[1] = rec("数据/角色.pak", small2, "src", 0, "src/数据/角色2.pak")
records[0]["md5"] = records[0]["md5"].upper()
json.dump({"fileList": records}, open(os.path.join(sandbox, "v2.json"), "w"), ensure_ascii=False)
PY

url=$(bash "$serve" start --root "$www" --work "$sandbox/nginx" --access-log)
run() { "$driver" --hosts "$url" --app-dir "$game/Launcher" "$@" 2> "$sandbox/driver.err"; }
check_client() {  # every file of manifest $1 lies in Client with its MD5
  python3 - "$1" "$game/Client" <<'PY'
import hashlib, json, sys
for r in json.load(open(sys.argv[1]))["fileList"]:
    got = hashlib.md5(open(sys.argv[2] + "/" + r["file"], "rb").read()).hexdigest()
    assert got == r["md5"].lower(), (r["file"], got)
PY
}

status=0
run --manifest "$sandbox/v1.json" --pause-after-bytes 1000000 > "$sandbox/paused.out" || status=$?
[ "$status" = 3 ] || { echo "paused run ended with $status"; cat "$sandbox/paused.out" "$sandbox/driver.err"; exit 1; }
tail -1 "$sandbox/paused.out" | grep -q '"status":1}' || { echo "no pause report last"; exit 1; }
ls "$game/temp/Game.exe.dwn" > /dev/null

run --manifest "$sandbox/v1.json" > "$sandbox/first.out"
tail -1 "$sandbox/first.out" | grep -qx '{"event":"finished"}'
head -1 "$sandbox/first.out" | grep -q '"progress":0,"completedBytes":0,.*"status":4}'
check_client "$sandbox/v1.json"
[ ! -e "$game/temp" ] || { echo "temp folder left"; exit 1; }
# Game.exe was resumed: the finishing run asked only for the rest. nginx logs the reply the pause
# cut short when it sees the connection close, which need not come before this one.
grep '/src/Game.exe' "$sandbox/nginx/access.log" | grep -Eq '"bytes=[1-9][0-9]*-6291455" 206'
# The blob came as one range from the first member to the end of the last. The pause may land
# before its reply was read; the finishing run then asks once more, from the first member it
# lacks, still in one range.
python3 - "$sandbox/v1.json" "$sandbox/nginx/access.log" <<'PY'
import json, sys
members = [r for r in json.load(open(sys.argv[1]))["fileList"] if r["url"] == "blob/m.pak"]
first, end = members[0]["offset"], members[-1]["offset"] + members[-1]["fileSize"] - 1
starts = {r["offset"] for r in members}
ranges = [line.split()[3].strip('"') for line in open(sys.argv[2]) if line.split()[2] == "/blob/m.pak"]
assert 1 <= len(ranges) <= 2 and "bytes=%d-%d" % (first, end) in ranges, ranges
assert all(r.endswith("-%d" % end) and int(r[6:r.index("-")]) in starts for r in ranges), ranges
PY
python3 - "$game/Client/local_filelist.json" <<'PY'
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
records = json.loads(text)
assert sorted(records) == ["Game.exe", "members/0.dat", "members/1.dat", "members/2.dat", "数据/角色.pak"], sorted(records)
assert "角色" in text and text.endswith("}\n") and '\n    "Game.exe": {\n        "file"' in text
PY

lines_before=$(wc -l < "$sandbox/nginx/access.log")
run --manifest "$sandbox/v2.json" --type "游戏更新" > "$sandbox/update.out"
tail -1 "$sandbox/update.out" | grep -qx '{"event":"finished"}'
check_client "$sandbox/v2.json"
fetched=$(tail -n +"$((lines_before + 1))" "$sandbox/nginx/access.log" | awk '{ print $3 }' | sort -u)
# nginx logs the non-ASCII bytes of the one changed file escaped.
[ "$(printf '%s\n' "$fetched" | wc -l)" = 1 ] && [[ "$fetched" == /src/*2.pak ]] ||
  { echo "update fetched: $fetched"; exit 1; }
echo ok
