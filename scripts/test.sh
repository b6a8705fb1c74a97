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

# CTest starts the tests it knows to be slow first. A build folder without a run of its own
# starts from the times of an earlier run, scripts/test-costs/<name>.txt: the cases of 0.5 s and
# more (CTestCostData.txt lines, name, runs, seconds). To refresh one after a run:
#   awk 'NF == 3 && $3 >= 0.5' build/<name>/Testing/Temporary/CTestCostData.txt
seed_costs() {
  local seed=$root/scripts/test-costs/$1.txt dest=$build_root/$1/Testing/Temporary
  if [ -f "$seed" ] && [ ! -f "$dest/CTestCostData.txt" ]; then
    mkdir -p "$dest"
    cp "$seed" "$dest/CTestCostData.txt"
  fi
}

run_suite() {
  local name=$1; shift
  local dir=$build_root/$name
  echo "== $name: configure"
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  echo "== $name: build"
  cmake --build "$dir" -j "$jobs"
  echo "== $name: test"
  seed_costs "$name"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

# The names of the tests labelled threads in a build folder.
threads_tests() {
  ctest --test-dir "$1" -N -L threads | sed -n 's/^ *Test *#[0-9]*: //p' | LC_ALL=C sort
}

# The ThreadSanitizer build: only the executables of the tests labelled threads are built and
# run. Each of those tests must be here as in the full Release build: an executable missing
# from the target would drop its cases from this leg unnoticed.
run_tsan_suite() {
  local dir=$build_root/tsan flags=-fsanitize=thread
  echo "== tsan: configure"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_WERROR=ON \
    -DCMAKE_C_FLAGS=$flags -DCMAKE_CXX_FLAGS=$flags \
    -DCMAKE_EXE_LINKER_FLAGS=$flags -DCMAKE_SHARED_LINKER_FLAGS=$flags
  echo "== tsan: build"
  cmake --build "$dir" -j "$jobs" --target tvx_threads_suite
  if [ -d "$build_root/release" ]; then
    local missing
    missing=$(LC_ALL=C comm -23 <(threads_tests "$build_root/release") <(threads_tests "$dir"))
    if [ -n "$missing" ]; then
      printf 'tsan: tests labelled threads whose executable tvx_threads_suite does not build:\n%s\n' \
        "$missing" >&2
      exit 1
    fi
  fi
  echo "== tsan: test"
  seed_costs tsan
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:suppressions=$root/scripts/tsan.supp} \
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
