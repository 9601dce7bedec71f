#!/usr/bin/env bash
# Sets everything up, builds, and runs the launcher (under Xvfb when no display is set).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
app=build/bin/Launcher.exe
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x900x24" "$app" "$@"
fi
exec "$app" "$@"
