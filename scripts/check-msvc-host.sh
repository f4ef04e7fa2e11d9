#!/usr/bin/env bash
# Builds tests/install/msvc_host.c as a Visual Studio project would (clang for
# the MSVC target, lld-link, BEXTA.lib) and runs it under Wine beside the DLL.
# usage: check-msvc-host.sh BUILD_DIR  (the Windows build with BEXTA.DLL and
# BEXTA.lib). Exits 77 (skipped) when clang or lld-link is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
for tool in clang lld-link; do
  command -v "$tool" > /dev/null || { echo "check-msvc-host: $tool missing, skipped"; exit 77; }
done
machine=$(objdump -f "$build/BEXTA.DLL" 2> /dev/null | awk '/file format/ { print $NF }')
case $machine in
  pei-i386) target=i686 ;;
  pei-x86-64) target=x86_64 ;;
  *) echo "check-msvc-host: $build/BEXTA.DLL is not a Windows DLL ($machine)" >&2; exit 1 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clang --target="$target-pc-windows-msvc" -std=c99 -ffreestanding -Wall -Wextra -Werror -O1 \
  -I"$here/include" -c "$here/tests/install/msvc_host.c" -o "$work/host.obj"
# KERNEL32's import library comes from MinGW (the COFF format is the same);
# its 32-bit objects carry no SEH table, hence /safeseh:no there.
seh=()
[ "$target" = i686 ] && seh=(/safeseh:no)
lld-link /nologo /nodefaultlib /entry:host_entry /subsystem:console "${seh[@]}" \
  /out:"$work/host.exe" "$work/host.obj" "$build/BEXTA.lib" \
  "/usr/$target-w64-mingw32/lib/libkernel32.a"
cp "$build/BEXTA.DLL" "$work/"
objdump -p "$work/host.exe" | grep -q 'DLL Name: BEXTA.DLL' ||
  { echo "check-msvc-host: the host does not import BEXTA.DLL" >&2; exit 1; }
wine "$work/host.exe"
