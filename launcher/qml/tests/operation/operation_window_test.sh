#!/usr/bin/env bash
# The launcher window with the demo's operation content on an X server (Xvfb), saved as
# <shots>/operation-panels.png.
#   operation_window_test.sh <test program> <source folder> <screenshot folder>
set -euo pipefail
program=$1 source=$2 shots=$3
work=${ZU_SANDBOX_DIR:-$(mktemp -d)}
mkdir -p "$shots"
/usr/bin/python3 "$source/tools/content_server/make_demo_content.py" --out "$work/demo-content"
export ZU_CONTENT_DIR="$work/demo-content" ZU_QML_SCREENSHOT_DIR="$shots"
exec xvfb-run -a -s "-screen 0 1600x900x24" env QT_QPA_PLATFORM=xcb "$program" \
  -input "$source/launcher/qml/tests/operation/operation_window_test.qml"
