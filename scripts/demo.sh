#!/usr/bin/env bash
# The demo: sets everything up, builds, generates the demo game (about 200 MiB, reused when
# unchanged), starts its local servers on loopback, packs the setup and runs its install wizard
# (under Xvfb when no display is set). "启动游戏" at the wizard's end starts the installed launcher
# against the servers. Every server stops when the launcher exits.
#
#   scripts/demo.sh [--version 1|2] [--rate BYTES] [--size-mib N] [--fresh] [--no-wizard]
#                   [--uninstall] [-- launcher args]
#
#   --version 2   serve the second release of the game (some files changed): run the demo once
#                 with release 1, download, quit, then again with --version 2 to see the update.
#                 Also ZU_DEMO_VERSION=2.
#   --rate BYTES  the file host's cap per transfer in bytes per second, so the download is
#                 slow enough to watch and pause; 0 for full speed. Default 2097152 (2 MiB/s).
#                 Also ZU_DEMO_RATE.
#   --size-mib N  size of the generated game (default 200).
#   --fresh       forget the installation, the partial downloads and the launcher's settings.
#   --no-wizard   when the launcher is already installed, start it at once instead of the wizard
#                 (whose end, for an installed launcher of the same version, also starts it).
#                 Launcher arguments after "--" are passed only this way.
#   --uninstall   the closing step: run the installation's uninstaller (Launcher/uninstall.exe),
#                 which removes the launcher, the game, their settings, user data and shortcuts.
#
# Everything the demo writes stays below build/demo/: game/ (the generated game), setup/ (the
# setup folder: the installer host named with a tracking id and carrying channel data, the
# plug-in, 7z.exe, data/data.zip with the launcher and the uninstaller), install/MistharborTales/
# (the installation: Launcher/ with Client/ and temp/ beside it), state/ (every folder the
# programs use: the registry, the launcher's settings, data and caches, the shortcuts, the
# program-files, local application data and temporary folders, the user's profile), logs/ (what
# the programs print), servers/ (server logs and manifests). The home folder stays untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source tools/demo_game/demo_programs.sh

version=${ZU_DEMO_VERSION:-1}
rate=${ZU_DEMO_RATE:-2097152}
size_mib=200
fresh=0
wizard=1
uninstall=0
launcher_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version=${2:?--version needs 1 or 2}; shift 2 ;;
    --rate) rate=${2:?--rate needs a number}; shift 2 ;;
    --size-mib) size_mib=${2:?--size-mib needs a number}; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --no-wizard) wizard=0; shift ;;
    --uninstall) uninstall=1; shift ;;
    --) shift; launcher_args=("$@"); break ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$version" in 1|2) ;; *) echo "demo.sh: --version must be 1 or 2" >&2; exit 2 ;; esac

step() { printf '\n== %s\n' "$*"; }

demo=$root/build/demo
logs=$demo/logs
bin=$root/build/bin
install=$demo/install/MistharborTales
launcher=$install/Launcher/Launcher.exe
state=$demo/state
servers=$demo/servers

step "Setting up the machine (scripts/setup.sh)"
bash scripts/setup.sh

step "Building (scripts/build.sh build)"
# ccache keeps its cache in the home folder unless told otherwise: the demo's stays in build/.
if [ -z "${CCACHE_DIR:-}" ] && command -v ccache > /dev/null &&
  [[ "$(ccache -k cache_dir 2> /dev/null)" == "$HOME"/* ]]; then
  export CCACHE_DIR=$root/build/ccache
fi
bash scripts/build.sh build

step "Generating the demo game into build/demo/game ($size_mib MiB)"
python3 tools/demo_game/make_demo_game.py generate --out "$demo/game" \
  --client "$demo/client-bin/MistharborTales.exe" --size-mib "$size_mib"

step "Packing the setup into build/demo/setup"
if [ "$fresh" = 1 ]; then
  echo "forgetting the installation, partial downloads and settings"
  rm -rf "$demo/install" "$state"
fi
# The launcher's archive unpacker runs 7-Zip from the launcher's folder: the package carries it.
mkdir -p "$state/registry" "$state/config" "$state/data"
setup_host=$(python3 tools/installer_host/pack_setup.py --out "$demo/setup" --host "$bin/VyGameSetup.exe" \
  --plugin "$bin/VyInstallPlugin.dll" --tracking-id DemoTrack0001 --channel-id 8 --cochannel-id 9 \
  --launcher-file "$bin/Launcher.exe" --uninstaller "$bin/uninstall.exe" \
  --add "$(command -v 7zz)=Launcher/7z.exe")
echo "setup: $setup_host"
if [ -f "$launcher" ]; then
  echo "launcher: installed in $install/Launcher"
else
  echo "launcher: not installed yet (the wizard installs it into $install)"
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

# Everything the programs keep stays with the demo, not the user. The wizard proposes
# $demo/install/MistharborTales.
demo_environment "$state"
export ProgramW6432=$demo/install

status=0
if [ "$uninstall" = 1 ]; then
  [ -f "$install/Launcher/uninstall.exe" ] || { echo "demo.sh: nothing is installed in $install" >&2; exit 2; }
  step "Running the uninstaller"
  echo "press 卸载, confirm, then close the closing message: the installation folder goes once it has ended"
  demo_program "$logs/uninstaller.out" "$demo" "$install/Launcher/uninstall.exe" || status=$?
  echo "the uninstaller ended with $status"
  exit "$status"
fi
if [ "$wizard" = 0 ] && [ -f "$launcher" ]; then
  step "Running the installed launcher (log: build/demo/install/MistharborTales/Launcher/logs/launcher.log)"
  echo "press 下载游戏 (or 更新游戏 with --version 2), pause and resume, then 开始游戏; close the window to end the demo"
  demo_program "$logs/launcher.out" "$install/Launcher" ./Launcher.exe "${launcher_args[@]}" || status=$?
  echo "the launcher ended with $status"
  exit "$status"
fi

step "Running the install wizard"
echo "tick the agreement, press 立即安装, then 启动游戏 to start the launcher; in the launcher press"
echo "下载游戏 (or 更新游戏 with --version 2), then 开始游戏; close the launcher to end the demo"
demo_wizard "$logs/wizard.out" "$demo/setup" "$setup_host" "$launcher" || status=$?
echo "the demo ended ($status)"
exit "$status"
