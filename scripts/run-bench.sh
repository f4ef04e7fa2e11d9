#!/usr/bin/env bash
# Builds the loopback benchmark (Release) and runs it: bodies whole and in
# pieces through bexta beside libcurl and a bare recv loop, with ratios and
# peak memory, small GETs on fresh connections, kept-alive connections and
# resumed TLS sessions, and the growth table; then,
# when valgrind is installed, the user-space instructions of one small
# exchange for each client (callgrind, counting only the client's calls).
#
# usage: run-bench.sh [--size MIB] [--repeat N]   (defaults: 256 MiB, best of 5)
#        run-bench.sh --wine                        (the Windows build under Wine)
# Environment: BEXTA_BUILD_ROOT (default <repo>/build): builds go to
# <root>/bench and <root>/bench-win.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${BEXTA_BUILD_ROOT:-$root/build}
# The library reads the proxy settings from the environment; loopback
# exchanges must not be routed through whatever proxy this shell has.
unset http_proxy no_proxy HTTP_PROXY NO_PROXY https_proxy HTTPS_PROXY
generator=Ninja
command -v ninja > /dev/null || generator="Unix Makefiles"

if [ "${1:-}" = --wine ]; then
  shift
  dir=$build_root/bench-win
  cmake -S "$root" -B "$dir" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DBEXTA_TESTS=ON \
    -DBEXTA_BENCH=ON -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" > /dev/null || exit 1
  cmake --build "$dir" --target bexta_loopback_bench > /dev/null || exit 1
  export WINEPREFIX=${BEXTA_WINEPREFIX:-$build_root/wine-prefix} WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  exec wine "$dir/bench/bexta_loopback_bench.exe" --size 64 "$@"
fi

dir=$build_root/bench
cmake -S "$root" -B "$dir" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DBEXTA_TESTS=ON \
  -DBEXTA_BENCH=ON > /dev/null || exit 1
cmake --build "$dir" --target bexta_loopback_bench > /dev/null || exit 1
bench=$dir/bench/bexta_loopback_bench
# TLS key exchange with X25519 or P-256 for both clients and nginx: this
# machine's OpenSSL defaults put P-384 first, whose key exchange would weigh
# on every handshake alike and leave resumption little to save.
openssl_conf=$(mktemp)
trap 'rm -f "$openssl_conf"' EXIT
cat > "$openssl_conf" << 'CONF'
openssl_conf = bench_init
[bench_init]
ssl_conf = bench_ssl
[bench_ssl]
system_default = bench_tls
[bench_tls]
Groups = X25519:P-256
CONF
export OPENSSL_CONF=$openssl_conf
# The TLS and gzip rows fetch from the interop servers' nginx, started when
# installed; its site then has the 256 MiB of text as a gzip file.
servers=()
if command -v nginx > /dev/null && command -v tinyproxy > /dev/null &&
  /usr/bin/python3 -c 'import httpbin' 2> /dev/null; then
  servers=(env BEXTA_LARGE_GZIP=1 bash "$root/scripts/with-interop-servers.sh")
fi
"${servers[@]}" "$bench" "$@" || exit 1

command -v valgrind > /dev/null || exit 0
echo
echo "User-space instructions per small exchange (callgrind; create, exchange, destroy)"
declare -A per
runs=200
# count WHO FUNCTION: per[WHO] becomes the instructions per exchange that
# FUNCTION spends on WHO's small-only runs (unset when callgrind counted none).
count() {
  local out total
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$2" \
    "$bench" --small-only "$1" "$runs" > /dev/null 2>&1
  total=$(sed -n 's/^totals: //p' "$out")
  rm -f "$out"
  [ -n "$total" ] && [ "$total" -gt 0 ] && per[$1]=$((total / runs))
}
for who in bexta curl bare; do count "$who" "small_exchanges_$who"; done
printf '%-24s %9s %9s %9s %9s\n' "" bexta libcurl bare "vs curl"
ratio=-
if [ -n "${per[curl]:-}" ]; then
  ratio=$(awk -v a="${per[bexta]}" -v b="${per[curl]}" 'BEGIN { printf "%.2fx", a / b }')
fi
printf '%-24s %9s %9s %9s %9s\n' "instructions" "${per[bexta]:--}" "${per[curl]:--}" \
  "${per[bare]:--}" "$ratio"

# The same on one kept-alive connection, after a first exchange made it.
for who in bexta-kept curl-kept; do count "$who" "kept_exchanges_${who%-kept}"; done
ratio=-
if [ -n "${per[curl-kept]:-}" ] && [ -n "${per[bexta-kept]:-}" ]; then
  ratio=$(awk -v a="${per[bexta-kept]}" -v b="${per[curl-kept]}" 'BEGIN { printf "%.2fx", a / b }')
fi
printf '%-24s %9s %9s %9s %9s\n' "instructions, kept" "${per[bexta-kept]:--}" \
  "${per[curl-kept]:--}" - "$ratio"
