#!/usr/bin/env bash
# Installs a build of bexta into a temporary prefix and builds a small host
# against it twice: once with pkg-config, once with find_package(bexta); then
# runs the installed bexta-get (against nginx when the servers run).
# usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
libdir=$(dirname "$(find "$work/prefix" -name bexta.pc | head -1)")/..

export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Werror $(pkg-config --cflags bexta) "$here/tests/install/host.c" \
   -o "$work/host-pc" $(pkg-config --libs bexta)
LD_LIBRARY_PATH="$libdir" "$work/host-pc"

cmake -S "$here/tests/install" -B "$work/host-build" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/host-build" > /dev/null
LD_LIBRARY_PATH="$libdir" "$work/host-build/host"

# The installed bexta-get finds the installed library by itself (its run
# path), and its manual page is in place.
bexta_get="$work/prefix/bin/bexta-get"
env -u LD_LIBRARY_PATH "$bexta_get" --version | grep -q '^bexta-get '
if [ -n "${BEXTA_NGINX_PORT:-}" ]; then
  env -u LD_LIBRARY_PATH http_proxy= "$bexta_get" -o "$work/page" \
    "http://127.0.0.1:$BEXTA_NGINX_PORT/index.html"
  grep -qx 'hello, bexta' "$work/page"
fi
test -f "$(find "$work/prefix" -path '*/man1/bexta-get.1' | head -1)"
echo "installed bexta-get runs without LD_LIBRARY_PATH"
