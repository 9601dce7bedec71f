#!/usr/bin/env bash
# End-to-end single instance with real launcher programs, offscreen, each from its own folder:
#  - a second start of the same game ends with 0 at once, sends no start event, and wakes the
#    first launcher;
#  - with "-rstart" a second launcher starts fully;
#  - a launcher of another game is not disturbed by, and does not disturb, the first;
#  - after the first launcher is killed with SIGKILL the next start is a full one;
#  - a full start removes what earlier self-updates left: "*.old" files and the "_new" folder.
# Usage: single_instance_test.sh <bin folder> <source folder>
set -uo pipefail
bin=$1
src=$2
sandbox=${ZU_SANDBOX_DIR:?run through sandbox-run.sh}
export LANG=C LC_ALL=C QT_QPA_PLATFORM=offscreen
unset ZU_LAUNCHER_CONFIG ZU_FAKE_CRASHSIGHT_LOG
export ZU_ANALYTICS_URL_OVERRIDE=http://127.0.0.1:1

source "$(dirname "$0")/e2e_checks.sh"
started=()
trap 'for pid in "${started[@]}"; do kill -9 $pid 2>/dev/null; done' EXIT

program_folder() {  # name -> folder holding a copy of the launcher
    local folder="$sandbox/程序 $1"
    mkdir -p "$folder"
    cp "$bin/Launcher.exe" "$folder/"
    echo "$folder"
}
log_of() { echo "$sandbox/程序 $1/logs/launcher.log"; }
start_event() { grep -q 'Track event_id : 501476' "$(log_of "$1")" 2>/dev/null; }
# The window tracks 501475 once its QML has loaded: a launcher past it no longer ends on a failed load.
window_loaded() { grep -q 'Track event_id : 501475' "$(log_of "$1")" 2>/dev/null; }
listening() { grep -q 'single instance: listening on' "$(log_of "$1")" 2>/dev/null; }
woken_count() { grep -c 'asked this one to come forward' "$(log_of "$1")" 2>/dev/null || true; }
woken_once() { test "$(woken_count "$1")" -eq 1; }  # counted afresh on each try of wait_for
launch() {  # name, arguments... -> starts the launcher in the background; pid in $last
    local name=$1; shift
    "$(program_folder "$name")/Launcher.exe" "$@" >"$sandbox/$name.out" 2>&1 &
    last=$!
    started+=("$last")
}

# --- the first launcher, over what an earlier self-update left -------------------------------
folder=$(program_folder first)
mkdir -p "$folder/sub" "${folder}_new/x"
touch "$folder/sub/a.old" "$folder/Launcher.exe.old" "$folder/keep.OLD" "${folder}_new/x/y.dll"
launch first
first=$last
check "the first launcher starts fully" wait_for 30 start_event first
check "the start removed the old files" wait_for 10 bash -c "! test -e '$folder/sub/a.old' && ! test -e '$folder/Launcher.exe.old'"
check "the start removed the new folder" wait_for 10 bash -c "! test -e '${folder}_new'"
check "other files stay" test -e "$folder/keep.OLD" -a -e "$folder/Launcher.exe"
check "the first launcher listens for wake-ups" wait_for 30 listening first

# --- a second start of the same game ----------------------------------------------------------
timeout 30 "$(program_folder second)/Launcher.exe" >"$sandbox/second.out" 2>&1
status=$?
check "a second start ends with 0 (status $status)" test $status -eq 0
check "the second start sent no start event" bash -c "! grep -q 'Track event_id : 501476' '$(log_of second)'"
check "the first launcher was woken once" wait_for 10 woken_once first
check "the first launcher keeps running" kill -0 $first

# --- "-rstart" starts a full second launcher --------------------------------------------------
launch restart -rstart
restart=$last
check "with -rstart a second launcher starts fully" wait_for 30 start_event restart
check "with -rstart its window loads" wait_for 30 window_loaded restart
check "with -rstart it keeps running" kill -0 $restart
check "the first launcher was not woken by it" test "$(woken_count first)" -eq 1
kill -TERM $restart; wait $restart 2>/dev/null

# --- another game -----------------------------------------------------------------------------
python3 - "$src/launcher/qml/config.json" "$sandbox/other.json" <<'PY'
import json, sys
config = json.load(open(sys.argv[1], encoding="utf-8"))
config["appCode"] = config["appCode"] + "other"
json.dump(config, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
PY
ZU_LAUNCHER_CONFIG="$sandbox/other.json" launch other
other=$last
check "a launcher of another game starts fully beside the first" wait_for 30 start_event other
check "the first launcher was not woken by the other game" test "$(woken_count first)" -eq 1
kill -TERM $other; wait $other 2>/dev/null

# --- a crash of the first leaves the next start free -----------------------------------------
kill -KILL $first; wait $first 2>/dev/null
launch after_kill
after_kill=$last
check "after SIGKILL of the first the next start is a full one" wait_for 30 start_event after_kill
check "and its window loads" wait_for 30 window_loaded after_kill
check "and it keeps running" kill -0 $after_kill
kill -TERM $after_kill; wait $after_kill 2>/dev/null

echo "$failures failed"
exit $((failures > 0))
