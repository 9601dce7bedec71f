#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from the house format (.clang-format at the root),
# naming each file and line. Fix with: clang-format -i FILE...
# Usage: scripts/check_format.sh [file...] (default: every tracked C and C++ file).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "check_format: clang-format is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi
[ ${#files[@]} -gt 0 ] || exit 0

report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 32 -P "$(nproc)" clang-format --dry-run -Werror --style=file 2>"$report" || status=$?
if [ "$status" -ne 0 ]; then
  head -n 200 "$report" >&2
  echo "check_format: these files differ from .clang-format:" >&2
  grep -oE '^[^: ]+:[0-9]+:[0-9]+: error' "$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
  echo "check_format: fix with clang-format -i FILE..." >&2
  exit 1
fi
echo "check_format: ${#files[@]} files in the house format"
