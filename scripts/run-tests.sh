#!/usr/bin/env bash
# Builds bexta and runs its test suites; fails when any suite fails.
#
#   release  Linux, optimised build                       (build/release)
#   asan     Linux, AddressSanitizer + UndefinedBehaviorSanitizer, leaks
#            checked                                      (build/asan)
#   fuzz     every fuzz target over its committed corpus, once, with clang
#            and the sanitizers (no new inputs)            (build/fuzz)
#   win      32-bit Windows cross-build, run under Wine   (build/win)
#   win64    64-bit Windows cross-build, run under wine64 (build/win64)
#   package  the release archives and the Debian package, made by
#            scripts/package.sh and checked               (build/package)
#
# usage: run-tests.sh [SUITE...]   (default: all of them, in that order)
# Environment: BEXTA_BUILD_ROOT (default <repo>/build), BEXTA_TEST_JOBS
# (parallel tests, default 2), BEXTA_WINEPREFIX and BEXTA_WINE64PREFIX (the
# Wine prefixes the two Windows suites own, default <build root>/wine-prefix
# and <build root>/wine64-prefix, made on first use).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${BEXTA_BUILD_ROOT:-$root/build}
jobs=${BEXTA_TEST_JOBS:-2}
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(release asan fuzz win win64 package)

# The library reads the proxy settings from the environment; tests on
# loopback servers must not be routed through whatever proxy this shell has.
unset http_proxy no_proxy HTTP_PROXY NO_PROXY https_proxy HTTPS_PROXY

generator=Ninja
command -v ninja > /dev/null || generator="Unix Makefiles"

# Real servers for the interoperability tests, when they are installed; the
# tests skip themselves when no server is running.
with_servers=()
if [ -f "$root/scripts/with-interop-servers.sh" ] &&
  command -v nginx > /dev/null && command -v tinyproxy > /dev/null &&
  /usr/bin/python3 -c 'import httpbin' 2> /dev/null; then
  with_servers=(bash "$root/scripts/with-interop-servers.sh")
elif [ "${BEXTA_REQUIRE_SERVERS:-0}" = 1 ]; then
  echo "run-tests: nginx, tinyproxy or httpbin missing (bash .ci/install.sh)" >&2
  exit 1
else
  echo "run-tests: nginx, tinyproxy or httpbin missing: interop tests will skip" >&2
fi

log() { echo "== run-tests: $*"; }

# configure DIR ARGS...: (re)configures a build directory. A directory made
# with another generator is ours to start afresh.
configure() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] &&
    ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -S "$root" -B "$dir" -G "$generator" -DBEXTA_TESTS=ON -DBEXTA_WERROR=ON "$@" > /dev/null
}

build_and_test() {
  local dir=$1
  shift
  cmake --build "$dir" || return 1
  "${with_servers[@]}" "$@" ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
}

# The release and Windows builds include the benchmarks, so that they keep
# building; they are run only by scripts/run-bench.sh, never timed here.
suite_release() {
  local dir=$build_root/release
  configure "$dir" -DCMAKE_BUILD_TYPE=Release -DBEXTA_BENCH=ON || return 1
  build_and_test "$dir" env
}

suite_asan() {
  local dir=$build_root/asan
  configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DBEXTA_SANITIZE=ON || return 1
  build_and_test "$dir" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
}

suite_fuzz() {
  BEXTA_BUILD_ROOT=$build_root bash "$root/scripts/run-fuzz.sh" replay
}

# Wine keeps its state in a prefix. One of our own under the build root keeps
# the runs apart from the user's Windows programs and registry; it is made on
# first use (about ten seconds) with no window and no Mono or Gecko installer.
wine_prefix_ready() {
  if [ -f "$WINEPREFIX/system.reg" ]; then
    grep -qx "#arch=$WINEARCH" "$WINEPREFIX/system.reg" && return 0
    # Made for the other width (by an older run, or before wine64 was there).
    log "the Wine prefix $WINEPREFIX is not $WINEARCH: made again"
    rm -rf "$WINEPREFIX"
  fi
  log "making the Wine prefix $WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  if ! wineboot -i < /dev/null > "$build_root/wineboot.log" 2>&1; then
    cat "$build_root/wineboot.log" >&2
    return 1
  fi
  wineserver -w
}

# The first Windows program of a Wine session starts Wine's own services
# (services.exe, winedevice.exe, ...), which inherit that program's output.
# Were that a test, ctest would wait on its output pipe for as long as the
# services live. So the session is opened by a program writing to /dev/null,
# and the server is kept up (with its services) until the tests are done.
wine_session_start() {
  wineserver -k 2> /dev/null  # a session left over by an interrupted run
  wineserver -w
  wine_prefix_ready || return 1
  # The server and Wine's services outlive this script when a run is cut
  # short: they must not keep a descriptor of the caller open (the landing
  # lock is held on descriptor 9, and a server holding it blocks every
  # landing after).
  wineserver -p 9>&-
  wine cmd.exe /c exit < /dev/null > /dev/null 2>&1 9>&-
}

wine_session_stop() {
  wineserver -k 2> /dev/null
  wineserver -w
}

# run_windows_suite DIR TOOLCHAIN WINEARCH PREFIX: one Windows width, built
# with its MinGW toolchain and run in a Wine prefix of that width (a 32-bit
# prefix for the 32-bit DLL, so a machine with wine64 runs it as before).
run_windows_suite() {
  local dir=$1 toolchain=$2 status
  command -v wine > /dev/null || {
    echo "run-tests: wine is not installed (bash .ci/install.sh)" >&2
    return 1
  }
  export WINEARCH=$3 WINEPREFIX=$4
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # The interop servers' test CA is trusted in the suite's own prefix.
  export BEXTA_TRUST_IN_WINE=1
  unset DISPLAY WAYLAND_DISPLAY
  configure "$dir" -DCMAKE_BUILD_TYPE=Release -DBEXTA_BENCH=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" || return 1
  cmake --build "$dir" || return 1
  wine_session_start || { wine_session_stop; return 1; }
  build_and_test "$dir" env
  status=$?
  wine_session_stop
  return $status
}

suite_win() {
  run_windows_suite "$build_root/win" mingw-i686.cmake win32 \
    "${BEXTA_WINEPREFIX:-$build_root/wine-prefix}"
}

suite_win64() {
  # Debian's wine64 puts its loader beside Wine's own, off the PATH; the wine
  # command runs 64-bit programs once it is there.
  command -v wine64 > /dev/null || [ -x /usr/lib/wine/wine64 ] || {
    echo "run-tests: wine64 is not installed (bash .ci/install.sh)" >&2
    return 1
  }
  run_windows_suite "$build_root/win64" mingw-x86_64.cmake win64 \
    "${BEXTA_WINE64PREFIX:-$build_root/wine64-prefix}"
}

suite_package() {
  BEXTA_PACKAGE_BUILD="$build_root/package" bash "$root/scripts/package.sh" &&
    bash "$root/scripts/check-package.sh" "$root/dist"
}

mkdir -p "$build_root"
summary=()
failed=0
for suite in "${suites[@]}"; do
  case $suite in
    release | asan | fuzz | win | win64 | package) ;;
    *)
      echo "run-tests: unknown suite '$suite' (release, asan, fuzz, win, win64, package)" >&2
      exit 2
      ;;
  esac
  log "suite $suite"
  start=$SECONDS
  if "suite_$suite"; then
    result=passed
  else
    result=FAILED
    failed=1
  fi
  summary+=("$(printf '%-8s %s (%d s)' "$suite" "$result" $((SECONDS - start)))")
done

log "summary"
printf '   %s\n' "${summary[@]}"
exit $failed
