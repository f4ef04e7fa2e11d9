#!/usr/bin/env bash
# Checks what scripts/package.sh made: the four artefacts and their listings,
# the DLLs' machine types, exports and imports, the Debian package's
# contents, lintian's verdict (no errors) and its dependencies, and the
# packaged bexta-get run once from the archive and from the package.
# usage: check-package.sh DIST_DIR
set -euo pipefail
dist=$(cd "${1:?dist folder}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(bexta VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
problem() {
  echo "check-package: $*" >&2
  fail=1
}

# has LISTING PATH...: every path is a line of the listing.
has() {
  local listing=$1 path
  shift
  for path in "$@"; do
    grep -qxF "$path" <<<"$listing" || problem "$path missing"
  done
}

# The Windows archives: the same files for both widths, the DLL of the
# right machine, exporting the listed names and importing system DLLs only.
check_windows() {
  local width=$1 format=$2 objdump=$3 name=bexta-$version-win$1 listing
  [ -f "$dist/$name.zip" ] || { problem "$name.zip missing"; return; }
  listing=$(/usr/bin/python3 -c 'import sys, zipfile
for n in zipfile.ZipFile(sys.argv[1]).namelist():
    if not n.endswith("/"): print(n)' "$dist/$name.zip")
  has "$listing" "$name/bin/BEXTA.DLL" "$name/bin/bexta-get.exe" "$name/lib/BEXTA.lib" \
    "$name/lib/libBEXTA.dll.a" "$name/lib/bexta.def" "$name/include/bexta.h" \
    "$name/LICENSE.txt" "$name/README.txt"
  (cd "$work" && /usr/bin/python3 -m zipfile -e "$dist/$name.zip" .)
  objdump -f "$work/$name/bin/BEXTA.DLL" | grep -q "file format $format" ||
    problem "$name: BEXTA.DLL is not $format"
  objdump -f "$work/$name/bin/bexta-get.exe" | grep -q "file format $format" ||
    problem "$name: bexta-get.exe is not $format"
  bash "$root/scripts/check-exports.sh" pe "$work/$name/bin/BEXTA.DLL" \
    "$work/$name/lib/bexta.def" "$objdump" || problem "$name: exports or imports"
}

check_linux() {
  local name=bexta-$version-linux-x86_64 listing
  [ -f "$dist/$name.tar.gz" ] || { problem "$name.tar.gz missing"; return; }
  listing=$(tar -tzf "$dist/$name.tar.gz")
  has "$listing" "$name/bin/bexta-get" "$name/include/bexta.h" "$name/lib/libbexta.so.1" \
    "$name/lib/libbexta.so" "$name/lib/pkgconfig/bexta.pc" "$name/lib/cmake/bexta/bextaConfig.cmake" \
    "$name/share/man/man1/bexta-get.1" "$name/LICENSE"
  tar -C "$work" -xzf "$dist/$name.tar.gz"
  # The unpacked tree runs where it lies: bexta-get finds the library by its
  # run path.
  env -u LD_LIBRARY_PATH "$work/$name/bin/bexta-get" --version | grep -q "^bexta-get $version" ||
    problem "$name: bexta-get does not run from the unpacked tree"
}

check_debian() {
  local deb=$dist/libbexta_${version}_amd64.deb listing multiarch
  [ -f "$deb" ] || { problem "libbexta_${version}_amd64.deb missing"; return; }
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
  has "$listing" /usr/bin/bexta-get /usr/include/bexta.h "/usr/lib/$multiarch/libbexta.so.1" \
    "/usr/lib/$multiarch/libbexta.so" "/usr/lib/$multiarch/pkgconfig/bexta.pc" \
    "/usr/lib/$multiarch/cmake/bexta/bextaConfig.cmake" /usr/share/man/man1/bexta-get.1.gz \
    /usr/share/doc/libbexta/copyright /usr/share/doc/libbexta/changelog.gz
  if command -v lintian > /dev/null; then
    lintian --fail-on error "$deb" 2> "$work/lintian.err" ||
      problem "lintian reports errors"
  else
    problem "lintian is not installed (bash .ci/install.sh)"
  fi
  # Its dependencies are Debian's own packages (apt would install them).
  apt-get install -s -q "$deb" > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; problem "apt cannot install the package"; }
  # Unpacked into a throw-away root, the program runs on the packaged library.
  dpkg-deb -x "$deb" "$work/root"
  LD_LIBRARY_PATH="$work/root/usr/lib/$multiarch" "$work/root/usr/bin/bexta-get" --version |
    grep -q "^bexta-get $version" || problem "the packaged bexta-get does not run"
}

check_windows 32 pei-i386 i686-w64-mingw32-objdump
check_windows 64 pei-x86-64 x86_64-w64-mingw32-objdump
check_linux
check_debian
[ $fail = 0 ] && echo "check-package: the four artefacts of $version are complete"
exit $fail
