#!/usr/bin/env bash
# Sets everything up and runs every test: the format and include checks, the normal build, then
# the sanitizer builds of the thread-heavy code (their own CTest labels).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The cheap checks first: the house format and the include layering.
bash scripts/check_format.sh
bash scripts/check_includes.sh
jobs=${ZU_TEST_JOBS:-$(nproc)}
# Most tests wait on servers, child processes and timers more than they compute: twice as many
# as there are cores keep the cores busy. End-to-end runs still take turns (their resource lock).
test_jobs=${ZU_TEST_JOBS:-$(($(nproc) * 2))}

bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$test_jobs" --timeout 600

for san in address thread; do
  dir=build-$san
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZU_SANITIZE=$san \
    $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache) >/dev/null
  cmake --build "$dir" --target zu_sanitize_tests -j"$jobs"
  if [ -n "$(ctest --test-dir "$dir" -N -L "sanitize-$san" | grep -E '^ *Test +#')" ]; then
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
      ctest --test-dir "$dir" --output-on-failure -j"$test_jobs" -L "sanitize-$san"
  fi
done
