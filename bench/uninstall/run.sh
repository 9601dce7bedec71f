#!/usr/bin/env bash
# The uninstaller's whole window removing an installation (the real program under Xvfb, from the
# confirmation to its finish) against rm -rf of the same tree: (a) 24,000 entries of 52 KiB
# (1.25 GB), best of three rounds. Prints the figures and the ratios of wall time and CPU (below 1
# is faster). ZU_SANDBOX_BASE=/dev/shm keeps the disk out of it.
# Usage: bench/uninstall/run.sh [--quick] [build-dir]   (--quick: 4,000 entries)
set -euo pipefail
cd "$(dirname "$0")/../.."
entries=24000 size=53248
if [ "${1:-}" = "--quick" ]; then entries=4000; shift; fi
bin=${1:-build}/bin
for program in uninstall.exe zu_uninstaller_fixture zu_analytics_server; do
  [ -x "$bin/$program" ] || { echo "build first (cmake --build <dir> --target $program): $bin/$program missing" >&2; exit 1; }
done
exec bash tools/testing/sandbox-run.sh /usr/bin/python3 bench/uninstall/window_removal.py "$bin" "$entries" "$size"
