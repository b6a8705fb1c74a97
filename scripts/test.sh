#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test suite.
#
#   scripts/test.sh            Release build and tests in build/release
#   CI=true scripts/test.sh    also the AddressSanitizer + UBSan build in build/asan and the
#                              ThreadSanitizer build in build/tsan (tests labelled threads)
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

# The ThreadSanitizer build: everything is built; the tests labelled threads run.
run_tsan_suite() {
  local dir=$build_root/tsan flags=-fsanitize=thread
  echo "== tsan: configure"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_WERROR=ON \
    -DCMAKE_C_FLAGS=$flags -DCMAKE_CXX_FLAGS=$flags \
    -DCMAKE_EXE_LINKER_FLAGS=$flags -DCMAKE_SHARED_LINKER_FLAGS=$flags
  echo "== tsan: build"
  cmake --build "$dir" -j "$jobs"
  echo "== tsan: test"
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} \
    ctest --test-dir "$dir" -L threads -j "$jobs" --output-on-failure --timeout 600
}

# One compiler cache for every build and checkout: paths below the checkout are hashed
# relative to it, so a fresh clone (as CI makes) reuses what an earlier run compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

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
  SECONDS=0
  run_tsan_suite
  echo "== tsan: ${SECONDS}s"
fi
