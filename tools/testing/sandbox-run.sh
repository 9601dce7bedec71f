#!/usr/bin/env bash
# Runs a command in a fresh sandbox: own HOME, XDG folders, TMPDIR and registry root.
set -euo pipefail
base=${ZU_SANDBOX_BASE:-${TMPDIR:-/tmp}}
dir=$(mktemp -d "$base/zu-test-XXXXXX")
cleanup() { [ -n "${ZU_KEEP_SANDBOX:-}" ] || rm -rf "$dir"; }
trap cleanup EXIT
mkdir -p "$dir/home/.config" "$dir/home/.local/share" "$dir/home/.cache" "$dir/home/.local/state" \
         "$dir/run" "$dir/tmp" "$dir/registry"
chmod 700 "$dir/run"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
       XDG_CACHE_HOME="$dir/home/.cache" XDG_STATE_HOME="$dir/home/.local/state" \
       XDG_RUNTIME_DIR="$dir/run" TMPDIR="$dir/tmp" ZU_REGISTRY_ROOT="$dir/registry" \
       ZU_SANDBOX_DIR="$dir"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# No test may reach a configured production analytics host: default to a refusing port.
export ZU_ANALYTICS_URL_OVERRIDE=${ZU_ANALYTICS_URL_OVERRIDE:-http://127.0.0.1:1}
"$@"
