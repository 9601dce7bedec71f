#!/usr/bin/env bash
# End-to-end analytics of the real launcher program against the local analytics server:
#  - started offscreen, it delivers LAUNCHER_RUNNING_START (501476) with the machine, common
#    and per-event properties, and asks for the server time;
#  - a launcher that ends at once while the server answers slowly still shuts down: the worker
#    and upload threads are joined and the program ends with its own status, without hanging.
# Usage: launcher_analytics_test.sh <bin folder> <source folder>
set -uo pipefail
bin=$1
src=$2
sandbox=${ZU_SANDBOX_DIR:?run through sandbox-run.sh}
export LANG=C LC_ALL=C
unset ZU_FAKE_CRASHSIGHT_LOG

source "$(dirname "$0")/e2e_checks.sh"
control() { curl -sf "http://127.0.0.1:$control_port/$1" >/dev/null; }

# --- local analytics server -------------------------------------------------------------------
"$bin/zu_analytics_server" --port 0 --control-port 0 --log "$sandbox/records.jsonl" >"$sandbox/server.out" 2>&1 &
server=$!
launcher=
trap 'kill $server $launcher 2>/dev/null; wait $server 2>/dev/null' EXIT
wait_for 10 grep -q '^zu_analytics_server port=' "$sandbox/server.out" || { echo "FAIL: analytics server did not start"; exit 1; }
read -r port control_port < <(sed -n 's/^zu_analytics_server port=\([0-9]*\) control=\([0-9]*\)$/\1 \2/p' "$sandbox/server.out")
export ZU_ANALYTICS_URL_OVERRIDE="http://127.0.0.1:$port"

# The shipped configuration without "cbtVersion", so its default shows.
python3 - "$src/launcher/qml/config.json" "$sandbox/config.json" <<'PY'
import json, sys
config = json.load(open(sys.argv[1], encoding="utf-8"))
config.pop("cbtVersion", None)
json.dump(config, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
PY
export ZU_LAUNCHER_CONFIG="$sandbox/config.json"

folder="$sandbox/程序 analytics"
mkdir -p "$folder"
cp "$bin/Launcher.exe" "$bin/launcher_broken_qml" "$folder/"

# --- the start event ----------------------------------------------------------------------------
QT_QPA_PLATFORM=offscreen "$folder/Launcher.exe" >"$sandbox/launcher.out" 2>&1 &
launcher=$!
check "the start event arrives" wait_for 20 grep -q '"event":"501476"' "$sandbox/records.jsonl"
check "the launcher keeps running" kill -0 $launcher
check "the start event's properties" python3 - "$sandbox/records.jsonl" <<'PY'
import json, re, sys
records = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
starts = [r for r in records if r["event"] == "501476"]
assert len(starts) == 1, f"{len(starts)} start events"
r = starts[0]
p = r["properties"]
expected = {
    "dataAppId": 100311, "platformId": "300", "platformIdSecond": "1", "cochannelId": "300",
    "gameVersionName": "1.2.1", "gameVersionCode": "1.2.1", "cbtVersion": "0",
    "topicId": 17, "topicName": "ods_event_record", "terminal": 4, "staticsSdkVersion": "1.0.0",
    "eventId": "501476",
}
for key, value in expected.items():
    assert p.get(key) == value, f"{key}: {p.get(key)!r} != {value!r}"
machine = ["imei", "phoneModel", "phoneSysVersion", "densityDpi", "displayScreenWidth",
           "displayScreenHeight", "uuid", "hard_disk_serial", "cpu", "os_bit", "ram", "gpu", "traceid"]
missing = [k for k in machine + ["logTime"] if k not in p]
assert not missing, f"missing {missing}"
assert len(p) == 26, sorted(p)
assert r["distinct_id"] == p["imei"] and p["imei"], r["distinct_id"]
assert re.fullmatch(r"[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}", p["traceid"]), p["traceid"]
assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}", p["logTime"]), p["logTime"]
assert re.fullmatch(r"\d+GB", p["ram"]), p["ram"]
# The offscreen platform has a screen: read on the GUI thread at start-up, so never 0.
assert p["densityDpi"] > 0 and p["displayScreenWidth"] > 0 and p["displayScreenHeight"] > 0, p
assert r["lib"] == {} and r["type"] == "track"
PY
log="$folder/logs/launcher.log"
check "the server time was asked for" grep -q 'zu_data_track CorrectTime time_difference' "$log"
check "the device id was cached in the registry-backed settings" grep -rqs DeviceId "$ZU_REGISTRY_ROOT"
kill -TERM $launcher
wait $launcher 2>/dev/null
launcher=

# --- shut-down while the server is slow --------------------------------------------------------
# The window fails to load within milliseconds, which can be before the analytics worker has
# taken its first call; such a run has no upload threads to join and is tried again, so the
# order is checked on a run that ended while its server-time request hung at the slow server.
control "control/delay?ms=2000"
for attempt in 1 2 3 4 5; do
    lines_before=$(wc -l <"$log")
    start=$SECONDS
    QT_QPA_PLATFORM=offscreen timeout 60 "$folder/launcher_broken_qml" >"$sandbox/broken.out" 2>&1
    status=$?
    check "a launcher that ends at once still ends with its own status ($status)" test $status -eq 255
    check "it did not wait long for the slow server ($((SECONDS - start)) s)" test $((SECONDS - start)) -le 15
    tail -n +"$((lines_before + 1))" "$log" >"$sandbox/broken.log"
    grep -q 'zu_data_track push_data_url' "$sandbox/broken.log" && break
done
check "the analytics worker started in one of $attempt runs" grep -q 'zu_data_track push_data_url' "$sandbox/broken.log"
check "its analytics threads were stopped in order" \
    bash -c "grep -o -e 'Destroy DataTrack Thread.' -e 'ThreadPool ==> Destroy Thread Pool Finish.' '$sandbox/broken.log' | tr '\n' ',' | grep -qx 'Destroy DataTrack Thread.,ThreadPool ==> Destroy Thread Pool Finish.,'"

echo "$failures failed"
exit $((failures > 0))
