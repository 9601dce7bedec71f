#!/usr/bin/env bash
# The demo: sets everything up, builds, generates the demo game (about 200 MiB, reused when
# unchanged), starts its local servers on loopback, and runs the launcher against them (under
# Xvfb when no display is set). Every server stops when the launcher exits.
#
#   scripts/demo.sh [--version 1|2] [--rate BYTES] [--size-mib N] [--fresh] [-- launcher args]
#
#   --version 2   serve the second release of the game (some files changed): run the demo once
#                 with release 1, download, quit, then again with --version 2 to see the update.
#                 Also ZU_DEMO_VERSION=2.
#   --rate BYTES  the file host's cap per transfer in bytes per second, so the download is
#                 slow enough to watch and pause; 0 for full speed. Default 2097152 (2 MiB/s).
#                 Also ZU_DEMO_RATE.
#   --size-mib N  size of the generated game (default 200).
#   --fresh       forget the installed game, the partial downloads and the launcher's settings.
#
# Everything the demo writes stays below build/demo/: game/ (the generated game), install/
# (the launcher's folder Launcher/ with Client/ and temp/ beside it, as an installation has
# them), state/ (the launcher's settings and data), servers/ (server logs and manifests).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

version=${ZU_DEMO_VERSION:-1}
rate=${ZU_DEMO_RATE:-2097152}
size_mib=200
fresh=0
launcher_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version=${2:?--version needs 1 or 2}; shift 2 ;;
    --rate) rate=${2:?--rate needs a number}; shift 2 ;;
    --size-mib) size_mib=${2:?--size-mib needs a number}; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --) shift; launcher_args=("$@"); break ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$version" in 1|2) ;; *) echo "demo.sh: --version must be 1 or 2" >&2; exit 2 ;; esac

step() { printf '\n== %s\n' "$*"; }

demo=$root/build/demo
bin=$root/build/bin
install=$demo/install
state=$demo/state
servers=$demo/servers

step "Setting up the machine (scripts/setup.sh)"
bash scripts/setup.sh

step "Building (scripts/build.sh build)"
bash scripts/build.sh build

step "Generating the demo game into build/demo/game ($size_mib MiB)"
python3 tools/demo_game/make_demo_game.py generate --out "$demo/game" \
  --client "$demo/client-bin/MistharborTales.exe" --size-mib "$size_mib"

step "Preparing the installation in build/demo/install"
if [ "$fresh" = 1 ]; then
  echo "forgetting the installed game, partial downloads and settings"
  rm -rf "$install/Client" "$install/temp" "$state"
fi
mkdir -p "$install/Launcher" "$state/registry" "$state/config" "$state/data"
# A copy, not a link: the launcher finds Client/ and temp/ beside its own folder.
cp -f "$bin/Launcher.exe" "$install/Launcher/Launcher.exe"
# The archive unpacker runs 7-Zip from the launcher's folder.
ln -sf "$(command -v 7zz)" "$install/Launcher/7z.exe"
echo "launcher: $install/Launcher/Launcher.exe"
# What the installer leaves beside the launcher: the channel and tracking id it hands to the game.
python3 tools/demo_game/make_demo_game.py installer-files --launcher-dir "$install/Launcher"
if [ -f "$install/Client/MistharborTales.exe" ]; then
  echo "game:     installed in $install/Client"
else
  echo "game:     not installed yet (the launcher offers 下载游戏)"
fi

step "Starting the local servers (release $version)"
cleanup() {
  step "Stopping the servers"
  bash "$root/tools/demo_game/demo_servers.sh" stop --work "$servers" || true
}
trap cleanup EXIT
# Ctrl-C or a kill ends the script through its exit trap, so no server outlives the demo.
trap 'exit 130' INT
trap 'exit 143' TERM
bash tools/demo_game/demo_servers.sh start --bin "$bin" --game "$demo/game" --work "$servers" \
  --version "$version" --rate "$rate"
# shellcheck source=/dev/null
source "$servers/demo.env"
echo "launcher configuration: $ZU_LAUNCHER_CONFIG"

# The launcher's settings (stored game version) and data stay with the demo, not the user.
export ZU_REGISTRY_ROOT=$state/registry XDG_CONFIG_HOME=$state/config XDG_DATA_HOME=$state/data

step "Running the launcher (log: build/demo/install/Launcher/logs/launcher.log)"
echo "press 下载游戏 (or 更新游戏 with --version 2), pause and resume, then 开始游戏; close the window to end the demo"
cd "$install/Launcher"
status=0
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: running under Xvfb, where the window is not visible"
  xvfb-run -a -s "-screen 0 1600x900x24" ./Launcher.exe "${launcher_args[@]}" || status=$?
else
  ./Launcher.exe "${launcher_args[@]}" || status=$?
fi
echo "the launcher ended with $status"
exit "$status"
