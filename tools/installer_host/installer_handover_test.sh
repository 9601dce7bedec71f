#!/usr/bin/env bash
# What the installer writes, the launcher reads: a setup packed with channel data and a tracking
# id in the host's name is installed into the sandbox through the install facade; then the
# installed launcher, started from the installed "Launcher" folder, reports the installer's
# channel values in its analytics start record at the local analytics server, and the launcher's
# configuration code, run from that folder, reads them and copies the tracking id into the game.
# Usage: installer_handover_test.sh <bin folder> <source folder>
set -uo pipefail
bin=$1
src=$2
sandbox=${ZU_SANDBOX_DIR:?run through sandbox-run.sh}
export LANG=C LC_ALL=C

source "$src/launcher/app/e2e_checks.sh"

"$bin/zu_analytics_server" --port 0 --control-port 0 --log "$sandbox/records.jsonl" >"$sandbox/server.out" 2>&1 &
server=$!
launcher=
trap 'kill $server $launcher 2>/dev/null; wait $server 2>/dev/null' EXIT
wait_for 10 grep -q '^zu_analytics_server port=' "$sandbox/server.out" || { echo "FAIL: analytics server did not start"; exit 1; }
port=$(sed -n 's/^zu_analytics_server port=\([0-9]*\) control=.*$/\1/p' "$sandbox/server.out")
export ZU_ANALYTICS_URL_OVERRIDE="http://127.0.0.1:$port"
export ZU_DESKTOP_DIR="$sandbox/Desktop" ZU_PROGRAMS_DIR="$sandbox/Programs"

# The package: the launcher, the uninstaller (or a stand-in until it is built) and a game whose
# plug-in folder is not there yet, so the tracking id reaches the game through the launcher.
client="$sandbox/client"
mkdir -p "$client/MistharborTales_Data"
printf 'game' >"$client/MistharborTales.exe"
uninstaller="$bin/uninstall.exe"
[ -f "$uninstaller" ] || { uninstaller="$sandbox/uninstall.exe"; printf 'uninstaller' >"$uninstaller"; }
host=$(python3 "$src/tools/installer_host/pack_setup.py" --out "$sandbox/setup" --host "$bin/VyGameSetup.exe" \
    --plugin "$bin/VyInstallPlugin.dll" --tracking-id Xy12Qr34Zw56 --channel-id 8 --cochannel-id 9 \
    --launcher-file "$bin/Launcher.exe" --uninstaller "$uninstaller" --client-dir "$client")
check "the setup is packed" test -f "$host"

install="$sandbox/Games/雾港 传说"
"$bin/installer_install_driver" "$host" "$install" >"$sandbox/driver.out" 2>"$sandbox/driver.err"
check "the installation finishes" grep -qx finished "$sandbox/driver.out"
check "the last steps are reported" grep -q '^progress 99 ' "$sandbox/driver.out"
check "the channel file" bash -c "[ \"\$(gzip -dc '$install/Launcher/chid_info.json')\" = '{\"channelId\":\"8\",\"cochannelId\":\"9\"}' ]"
check "the launcher's tracking id" bash -c "[ \"\$(cat '$install/Launcher/tid.dat')\" = Xy12Qr34Zw56 ]"
check "no game copy without the game's plug-in folder" test ! -e "$install/Client/MistharborTales_Data/Plugins/x86_64/tid.dat"
check "the uninstaller where the entry points" test -f "$install/Launcher/uninstall.exe"

QT_QPA_PLATFORM=offscreen "$install/Launcher/Launcher.exe" >"$sandbox/launcher.out" 2>&1 &
launcher=$!
check "the launcher's start event arrives" wait_for 30 grep -q '"event":"501476"' "$sandbox/records.jsonl"
check "it carries the installer's channel values" python3 - "$sandbox/records.jsonl" <<'PY'
import json, sys
records = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
start = [r for r in records if r["event"] == "501476"][0]["properties"]
assert start["platformIdSecond"] == "8", start["platformIdSecond"]
assert start["cochannelId"] == "9", start["cochannelId"]
assert start["platformId"] == "300", start["platformId"]
PY
kill -TERM $launcher 2>/dev/null
wait $launcher 2>/dev/null
launcher=

# The launcher's own reading, from the installed folder: channel values and the tracking id copy.
cp "$bin/launcher_handover_probe" "$install/Launcher/"
"$install/Launcher/launcher_handover_probe" >"$sandbox/probe.json"
check "the launcher reads the channel file" python3 - "$sandbox/probe.json" <<'PY'
import json, sys
read = json.load(open(sys.argv[1], encoding="utf-8"))
assert (read["channelId"], read["cochannelId"]) == ("8", "9"), read
PY
check "the launcher copies the tracking id into the game" \
    bash -c "[ \"\$(cat '$install/Client/MistharborTales_Data/Plugins/x86_64/tid.dat')\" = Xy12Qr34Zw56 ]"

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
