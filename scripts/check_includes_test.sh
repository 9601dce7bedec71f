#!/usr/bin/env bash
# Plants one include at a time in a copy of the check's folder layout and expects check_includes.sh
# to pass it or to name it. Usage: check_includes_test.sh (inside a sandbox: uses TMPDIR).
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/check_includes.sh"
tree=$(mktemp -d "${TMPDIR:-/tmp}/includes-XXXXXX")
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/scripts"
cp "$script" "$tree/scripts/"

# file | include line | "pass", or what the check must say about it
cases=(
  'platform/a.cpp|#include <launcher/foundation/file_util.h>|the project header <launcher/foundation/file_util.h> with angle brackets'
  'platform/a.cpp|#  include <platform/registry.h>|the project header <platform/registry.h> with angle brackets'
  'tools/x/a.cpp|#include <zu/testing/sandbox.h>|the project header <zu/testing/sandbox.h> with angle brackets'
  'launcher/app/a.cpp|#include "launcher/qml/tests/window/standins.h"|shipped code includes test code'
  'launcher/foundation/a.cpp|#include "launcher/foundation/testdata/probe.h"|shipped code includes test code'
  'launcher/app/a.cpp|#include "launcher/update/testing/download_test_support.h"|shipped code includes test code'
  'platform/a.cpp|#include "launcher/foundation/file_util.h"|against the layering'
  'launcher/foundation/a_test.cpp|#include "launcher/foundation/testdata/probe.h"|pass'
  'launcher/qml/tests/window/a.cpp|#include "launcher/qml/tests/window/standins.h"|pass'
  'platform/a.cpp|#include <sys/types.h>|pass'
  'platform/a.cpp|#include <QtCore/QString>|pass'
  'launcher/app/a.cpp|#include "launcher/foundation/file_util.h"|pass'
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  rm -rf "${tree:?}"/[!s]*
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$line" >"$tree/$file"
  status=0
  output=$(bash "$tree/scripts/check_includes.sh" "$file" 2>&1) || status=$?
  if { [ "$expected" = pass ] && [ $status -eq 0 ]; } ||
     { [ "$expected" != pass ] && [ $status -ne 0 ] && [[ $output == *"$expected"* ]]; }; then
    echo "ok: $file: $line"
  else
    echo "FAIL: $file: $line: expected $expected, got status $status: $output"
    failed=$((failed + 1))
  fi
done
echo "$failed failed"
exit $((failed > 0))
