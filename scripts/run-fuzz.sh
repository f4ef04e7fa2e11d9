#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, leaks checked) and runs each for SECONDS
# (default 20) from its seed corpus; fails when a target does not build,
# crashes, leaks, hangs or runs out of memory. With "replay" each target runs
# every input of its committed corpus once and makes no new ones: a quick,
# deterministic check for CI.
#
# usage: run-fuzz.sh [SECONDS | replay]
# Environment: BEXTA_BUILD_ROOT (default <repo>/build): the build goes to
# <root>/fuzz, the corpus a run grows to <root>/fuzz-corpus/<target> (the
# seeds in fuzz/corpus stay as they are), crashing inputs to
# <root>/fuzz-artifacts. BEXTA_FUZZ_JOBS: targets run at the same time
# (default 1).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${BEXTA_BUILD_ROOT:-$root/build}
seconds=${1:-20}
jobs=${BEXTA_FUZZ_JOBS:-1}
replay=0
case $seconds in
  replay) replay=1 ;;
  '' | *[!0-9]*)
    echo "usage: run-fuzz.sh [SECONDS | replay]" >&2
    exit 2
    ;;
esac

build=$build_root/fuzz
corpus_root=$build_root/fuzz-corpus
artifacts=$build_root/fuzz-artifacts
mkdir -p "$build" "$corpus_root" "$artifacts"

# The library reads proxy settings from the environment; nothing here should.
unset http_proxy no_proxy HTTP_PROXY NO_PROXY

# libFuzzer's runtime is a package of its own on Debian (libclang-rt-*-dev).
probe=$build/probe
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
  > "$probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe.cpp" -o "$probe" > "$probe.log" 2>&1; then
  echo "run-fuzz: clang++ cannot link libFuzzer (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  cat "$probe.log" >&2
  exit 1
fi

generator=Ninja
command -v ninja > /dev/null || generator="Unix Makefiles"
log=$build/build.log
if ! { cmake -S "$root" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBEXTA_TESTS=ON -DBEXTA_FUZZ=ON \
  -DBEXTA_WERROR=ON &&
  cmake --build "$build" --target bexta_fuzz; } > "$log" 2>&1; then
  echo "run-fuzz: the build failed" >&2
  tail -n 60 "$log" >&2
  exit 1
fi

# Runs one target over its committed corpus, each input once.
replay_target() {
  local name=$1
  local out=$build/$name-replay.log
  local inputs
  inputs=$(find "$root/fuzz/corpus/$name" -type f | wc -l)
  if ! "$build/fuzz/${name}_fuzz" -runs=0 -timeout=60 -rss_limit_mb=2048 \
    "$root/fuzz/corpus/$name" < /dev/null > "$out" 2>&1; then
    echo "run-fuzz: $name FAILED on its corpus" >&2
    tail -n 60 "$out" >&2
    return 1
  fi
  echo "run-fuzz: $name ok: $inputs inputs replayed"
}

# Runs one target; prints its line of results, and its log when it failed.
run_target() {
  local name=$1
  local binary=$build/fuzz/${name}_fuzz
  local work=$corpus_root/$name
  local out=$build/$name.log
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$artifacts/$name-")
  [ -f "$root/fuzz/dict/$name.dict" ] && args+=(-dict="$root/fuzz/dict/$name.dict")
  mkdir -p "$work"
  "$binary" "${args[@]}" "$work" "$root/fuzz/corpus/$name" < /dev/null > "$out" 2>&1
  local rc=$?
  local execs cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$out" | tail -n 1)
  if [ $rc -ne 0 ]; then
    echo "run-fuzz: $name FAILED (exit $rc); inputs kept in $artifacts" >&2
    tail -n 60 "$out" >&2
    return 1
  fi
  echo "run-fuzz: $name ok: ${execs:-?} runs, $cov"
}

targets=()
for source in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  targets+=("$name")
done

passed=0
failed=0
if [ $replay -eq 1 ]; then
  for name in "${targets[@]}"; do
    if replay_target "$name"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
elif [ "$jobs" -le 1 ]; then
  for name in "${targets[@]}"; do
    if run_target "$name"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
else
  pids=()
  for name in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    run_target "$name" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    if wait "$pid"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
fi

echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
