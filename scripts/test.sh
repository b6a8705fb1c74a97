#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test suite.
#
#   scripts/test.sh            Release build and tests in build/release
#   CI=true scripts/test.sh    also the AddressSanitizer + UBSan build in build/asan
#
# BUILD_ROOT (default: build) and JOBS (default: all cores) may be set.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
jobs=${JOBS:-$(nproc)}

"$root/scripts/setup.sh"
"$root/scripts/check-includes.sh"
"$root/scripts/check-format.sh"

run_suite() {
  local name=$1; shift
  local dir=$build_root/$name
  echo "== $name: configure"
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  echo "== $name: build"
  cmake --build "$dir" -j "$jobs"
  echo "== $name: test"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

werror=OFF
[ "${CI:-}" = true ] && werror=ON

SECONDS=0
run_suite release -DCMAKE_BUILD_TYPE=Release -DTVX_WERROR=$werror -DTVX_BUILD_BENCH=ON
echo "== release: ${SECONDS}s"
if [ "${CI:-}" = true ]; then
  SECONDS=0
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  run_suite asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_SANITIZE=ON -DTVX_WERROR=ON
  echo "== asan: ${SECONDS}s"
fi
