#!/usr/bin/env bash
# End-to-end starts of the real launcher program, each from its own program folder with a
# Chinese name under the C locale:
#  - offscreen, reporting to a local crash server, with the fake optional crash library: one
#    "user_login" arrives, the library sees its init; a SIGSEGV leaves a report that the next
#    start uploads;
#  - under Xvfb with the shipped configuration (empty DSN): a window appears, the log shows
#    "init sentry" then "dsn is empty", and no crash-report folder is made;
#  - a main window that cannot load ends the program with 255.
# Usage: launcher_start_test.sh <bin folder> <source folder>
set -uo pipefail
bin=$1
src=$2
sandbox=${ZU_SANDBOX_DIR:?run through sandbox-run.sh}
export LANG=C LC_ALL=C
unset ZU_LAUNCHER_CONFIG ZU_FAKE_CRASHSIGHT_LOG
# Analytics uploads go to a local port where nothing listens, never to the configured host.
export ZU_ANALYTICS_URL_OVERRIDE=http://127.0.0.1:1

source "$(dirname "$0")/e2e_checks.sh"
program_folder() {  # name -> folder holding copies of the programs
    local folder="$sandbox/程序 $1"
    mkdir -p "$folder"
    cp "$bin/Launcher.exe" "$bin/launcher_broken_qml" "$bin/libCrashSight64.so" "$folder/"
    echo "$folder"
}
count() { grep -c -- "$1" "$2" 2>/dev/null || true; }
at_least() { test "$(count "$1" "$2")" -ge "$3"; }  # counted afresh on each try of wait_for

# --- crash server and a configuration that reports to it -------------------------------------
"$bin/zu_crash_server" --port-file "$sandbox/port" --log "$sandbox/events.jsonl" 2>"$sandbox/crash_server.err" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null' EXIT
wait_for 10 test -s "$sandbox/port" || { echo "FAIL: crash server did not start"; exit 1; }
dsn="http://publickey0123@127.0.0.1:$(cat "$sandbox/port")/42"
python3 - "$src/launcher/qml/config.json" "$dsn" "$sandbox/config.json" <<'PY'
import json, sys
config = json.load(open(sys.argv[1], encoding="utf-8"))
config["dsn"] = sys.argv[2]
config["crashsightAppKey"] = "e2e-app-key"
json.dump(config, open(sys.argv[3], "w", encoding="utf-8"), ensure_ascii=False)
PY

# --- offscreen start with crash reporting and the optional library ----------------------------
folder=$(program_folder reporting)
export ZU_LAUNCHER_CONFIG="$sandbox/config.json" ZU_FAKE_CRASHSIGHT_LOG="$sandbox/crashsight.txt"
QT_QPA_PLATFORM=offscreen "$folder/Launcher.exe" >"$sandbox/first.out" 2>&1 &
launcher=$!
check "the crash server receives the login event" wait_for 15 grep -q '"user_login"' "$sandbox/events.jsonl"
# The window tracks 501475 once its QML has loaded; a failed load would have ended the program.
check "the window loads" wait_for 15 grep -q 'Track event_id : 501475' "$sandbox/first.out"
check "the launcher keeps running" kill -0 $launcher
check "the optional crash library is initialised" grep -qxP 'init\t\t1\.2\.1\te2e-app-key' "$sandbox/crashsight.txt"
kill -SEGV $launcher
wait $launcher
status=$?
check "a SIGSEGV still ends the launcher by that signal (status $status)" test $status -eq 139
reports=$(find "$XDG_DATA_HOME" -name '*.envelope' | wc -l)
check "the crash left one stored report (found $reports)" test "$reports" -eq 1

QT_QPA_PLATFORM=offscreen "$folder/Launcher.exe" >"$sandbox/second.out" 2>&1 &
launcher=$!
check "the next start uploads the crash" wait_for 15 grep -q '"SIGSEGV"' "$sandbox/events.jsonl"
wait_for 15 at_least '"user_login"' "$sandbox/events.jsonl" 2
check "each start sent exactly one login event" test "$(count '"user_login"' "$sandbox/events.jsonl")" -eq 2
check "the crash arrived once" test "$(count '"SIGSEGV"' "$sandbox/events.jsonl")" -eq 1
kill -TERM $launcher
wait $launcher 2>/dev/null
check "the report store is empty again" test "$(find "$XDG_DATA_HOME" -name '*.envelope' | wc -l)" -eq 0
check "the DSN's key never reaches the log" bash -c "! grep -rq publickey0123 '$folder/logs'"
unset ZU_LAUNCHER_CONFIG ZU_FAKE_CRASHSIGHT_LOG

# --- under Xvfb with the shipped configuration ------------------------------------------------
folder=$(program_folder window)
rm -rf "$XDG_DATA_HOME"/*
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x900x24" bash -c '
    "$1/Launcher.exe" >"$2/xvfb.out" 2>&1 &
    launcher=$!
    for _ in $(seq 150); do
        xwininfo -root -tree 2>/dev/null | grep -q "\"Launcher.exe\"" && break
        sleep 0.1
    done
    xwininfo -root -tree >"$2/windows.txt" 2>&1
    kill -0 $launcher && echo running >"$2/xvfb.state"
    kill -TERM $launcher
    wait $launcher' _ "$folder" "$sandbox"
check "under Xvfb the launcher shows its window" grep -q '"Launcher.exe"' "$sandbox/windows.txt"
check "the window is named after the game, under the C locale" grep -q '("Launcher.exe" "雾港传说")' "$sandbox/windows.txt"
check "under Xvfb the launcher keeps running" test "$(cat "$sandbox/xvfb.state" 2>/dev/null)" = running
log="$folder/logs/launcher.log"
check "the log shows \"init sentry\" then \"dsn is empty\"" \
    bash -c "grep -n -e 'init sentry' -e 'dsn is empty' '$log' | cut -d: -f2- | grep -o -e 'init sentry' -e 'dsn is empty' | tr '\n' ',' | grep -qx 'init sentry,dsn is empty,'"
check "an empty DSN makes no crash-report folder" test -z "$(find "$XDG_DATA_HOME" -name qmvclient)"

# --- a main window that cannot load -----------------------------------------------------------
folder=$(program_folder broken)
QT_QPA_PLATFORM=offscreen timeout 60 "$folder/launcher_broken_qml" >"$sandbox/broken.out" 2>&1
status=$?
check "a broken main window ends the program with 255 (status $status)" test $status -eq 255
check "the load failure is in the log" grep -q 'failed to load component' "$folder/logs/launcher.log"

echo "$failures failed"
exit $((failures > 0))
