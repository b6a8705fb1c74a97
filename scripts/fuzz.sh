#!/usr/bin/env bash
# Builds the fuzz targets for libFuzzer with clang (AddressSanitizer + UBSan) in build/fuzz and
# runs one target or all, each for the given seconds, over its corpus folder fuzz/corpus/<target>/
# (new inputs that reach new code are added there) with its dictionary fuzz/<target>.dict.
#
#   scripts/fuzz.sh [target|all] [seconds]    e.g. scripts/fuzz.sh Lexer 300
#
# BUILD_ROOT (default: build) and JOBS (default: all cores) may be set; extra libFuzzer flags
# may be given in FUZZ_FLAGS.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
jobs=${JOBS:-$(nproc)}
target=${1:-all}
seconds=${2:-60}
dir=$build_root/fuzz

# clang with libFuzzer's runtime.
fuzzer_runtime() { clang -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null; }
if ! command -v clang++ >/dev/null 2>&1 || [ ! -f "$(fuzzer_runtime)" ]; then
  echo "fuzz: installing clang"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends clang libclang-rt-dev
fi
"$root/scripts/setup.sh"

echo "== fuzz: configure and build in $dir"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTVX_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz_all

if [ "$target" = all ]; then
  targets=()
  for f in "$root"/fuzz/*Fuzz.cpp; do
    name=$(basename "$f" Fuzz.cpp)
    targets+=("$name")
  done
else
  [ -f "$root/fuzz/${target}Fuzz.cpp" ] || { echo "fuzz: no target $target (fuzz/${target}Fuzz.cpp)"; exit 2; }
  targets=("$target")
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=()
for name in "${targets[@]}"; do
  corpus=$root/fuzz/corpus/$name
  artifacts=$dir/artifacts/$name
  log=$dir/logs/$name.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=25
        -artifact_prefix="$artifacts/")
  [ -f "$root/fuzz/$name.dict" ] && args+=(-dict="$root/fuzz/$name.dict")
  # shellcheck disable=SC2086
  args+=(${FUZZ_FLAGS:-})
  echo "== fuzz: $name for ${seconds}s (log: $log)"
  if "$dir/fuzz/fuzz_$name" "${args[@]}" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    echo "   ok: ${runs:-?} executions, ${rate:-?}/s"
  else
    failed+=("$name")
    tail -n 40 "$log"
    crash=$(ls -t "$artifacts"/* 2>/dev/null | head -1 || true)
    echo "   FAILED: $name"
    if [ -n "$crash" ]; then
      echo "   crashing input: $crash"
      echo "   replay it here:          $dir/fuzz/fuzz_$name $crash"
      echo "   or in the normal build:  build/<dir>/fuzz/fuzz_$name $crash"
      echo "   keep it as a seed:       cp $crash fuzz/corpus/$name/"
    fi
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} target(s) ran ${seconds}s each with no failure"
