#!/usr/bin/env bash
# Installs a build of bexta into a temporary prefix and builds a small host
# against it twice: once with pkg-config, once with find_package(bexta).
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
