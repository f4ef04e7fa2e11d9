#!/usr/bin/env bash
# Compiles the C host example of README.md as strict C99 against the built
# library and runs it, so that the example stays true.
# usage: check-readme-example.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The first ```c block of the README.
awk '/^```c$/ {inside=1; next} /^```$/ && inside {exit} inside {print}' "$here/README.md" \
  > "$work/host.c"
[ -s "$work/host.c" ] || { echo "no C example in README.md" >&2; exit 1; }
cc -std=c99 -pedantic -Wall -Wextra -Werror "$work/host.c" -I"$here/include" -L"$build" \
  -lbexta -o "$work/host"
# The example fetches from the network; without one it still runs to its end.
LD_LIBRARY_PATH="$build" http_proxy= "$work/host" > "$work/out"
grep -q '^sending Accept: text/html' "$work/out"
