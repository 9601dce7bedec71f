#!/usr/bin/env bash
# Fails on an #include "..." against the layering of the tree:
#   launcher: platform <- foundation <- tracking <- update <- app (a layer includes only those
#   to its left, and the analytics kit from tracking on); analytics/, platform/ and
#   crashreport/ include no launcher code; the installer includes only platform/, analytics/ and
#   installer/; the uninstaller only platform/, analytics/, launcher/foundation/,
#   launcher/tracking/ and uninstaller/. Inside the engine the transfer core includes no other
#   engine library and the tasks only the transfer core.
#   Shipped code includes no test code (tools/, a testing/, tests/ or testdata/ folder). Tests
#   (*_test.cpp, *_fuzz.cpp, testing/, tests/, testdata/) may also include tools/ and the test
#   folders of their own area or of an area they may include. tools/ and bench/ may include
#   anything, but everywhere a header of the tree is included as "...", never as <...>.
# Usage: scripts/check_includes.sh [file...] (default: every tracked C and C++ file).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi
[ ${#files[@]} -gt 0 ] || exit 0

awk '
function allowed(path) {
  if (path ~ /^(tools|bench)\//) return "*"
  if (path ~ /^platform\//) return "platform/"
  if (path ~ /^analytics\//) return "analytics/ platform/"
  if (path ~ /^crashreport\//) return "crashreport/ platform/"
  if (path ~ /^launcher\/foundation\//) return "platform/ launcher/foundation/"
  if (path ~ /^launcher\/tracking\//) return "platform/ analytics/ launcher/foundation/ launcher/tracking/"
  if (path ~ /^launcher\/update\/transfer\//) return "platform/ analytics/ launcher/foundation/ launcher/tracking/ launcher/update/transfer/"
  if (path ~ /^launcher\/update\/tasks\//) return "platform/ analytics/ launcher/foundation/ launcher/tracking/ launcher/update/transfer/ launcher/update/tasks/"
  if (path ~ /^launcher\/update\//) return "platform/ analytics/ launcher/foundation/ launcher/tracking/ launcher/update/"
  if (path ~ /^launcher\/(app|qml)\//) return "platform/ analytics/ crashreport/ launcher/"
  if (path ~ /^installer\//) return "platform/ analytics/ installer/"
  if (path ~ /^uninstaller\//) return "platform/ analytics/ launcher/foundation/ launcher/tracking/ uninstaller/"
  return ""
}
function within(target, prefixes,    n, parts, i) {
  n = split(prefixes, parts, " ")
  for (i = 1; i <= n; i++)
    if (index(target, parts[i]) == 1) return 1
  return 0
}
FNR == 1 {
  rules = allowed(FILENAME)
  testCode = (FILENAME ~ /_(test|fuzz)\.cpp$/ || FILENAME ~ /(^|\/)(testing|tests|testdata)\//)
}
# <...> is for headers from outside the tree: a project header there escapes the layering.
/^[ \t]*#[ \t]*include[ \t]*<(analytics|bench|crashreport|installer|launcher|platform|tools|uninstaller|zu)\// {
  target = $0
  sub(/^[^<]*</, "", target)
  sub(/>.*$/, "", target)
  printf "%s:%d: includes the project header <%s> with angle brackets\n", FILENAME, FNR, target
  failures++
  next
}
rules == "*" { next }
/^[ \t]*#[ \t]*include[ \t]*"/ {
  target = $0
  sub(/^[^"]*"/, "", target)
  sub(/".*$/, "", target)
  # A file beside it, or a generated one (moc output), is its own folder business.
  if (target !~ /\//) next
  # The shared test helpers have an include root of their own.
  if (target ~ /^zu\/testing\//) target = "tools/testing/include/" target
  isTestCode = (target ~ /^tools\// || target ~ /(^|\/)(testing|tests|testdata)\//)
  if (isTestCode && !testCode) {
    printf "%s:%d: shipped code includes test code \"%s\"\n", FILENAME, FNR, target
    failures++
    next
  }
  if (testCode && target ~ /^tools\//) next
  if (testCode && target ~ /\/(testing|tests|testdata)\//) {
    # The test folders of the file own area (or of an area above it) count as that area.
    area = target
    sub(/\/(testing|tests|testdata)\/.*$/, "/", area)
    if (index(FILENAME, area) == 1 || within(area, rules)) next
  }
  if (!within(target, rules)) {
    printf "%s:%d: includes \"%s\" against the layering (allowed: %s)\n", FILENAME, FNR, target, rules
    failures++
  }
}
END {
  if (failures > 0) {
    printf "check_includes: %d include(s) against the layering\n", failures > "/dev/stderr"
    exit 1
  }
  printf "check_includes: %d files follow the layering\n", ARGC - 1
}
' "${files[@]}"
