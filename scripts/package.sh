#!/usr/bin/env bash
# Makes what people install, into dist/: the Windows archives for both widths
# (bexta-VERSION-win32.zip, bexta-VERSION-win64.zip), the Linux tree that
# cmake --install makes (bexta-VERSION-linux-x86_64.tar.gz) and the Debian
# package (libbexta_VERSION_amd64.deb).
# Environment: BEXTA_PACKAGE_BUILD (build folders, default <repo>/build/package),
# BEXTA_DIST (default <repo>/dist).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BEXTA_PACKAGE_BUILD:-$root/build/package}
dist=${BEXTA_DIST:-$root/dist}
version=$(sed -n 's/^project(bexta VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
generator=Ninja
command -v ninja > /dev/null || generator="Unix Makefiles"

log() { echo "== package: $*"; }

# build_tree DIR CMAKE_ARGS...: a release build of the library and bexta-get
# alone (no tests), configured afresh so no test or debug setting leaks in.
build_tree() {
  local dir=$1
  shift
  rm -rf "$dir"
  cmake -S "$root" -B "$dir" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DBEXTA_TESTS=OFF \
    "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log" >&2; return 1; }
  cmake --build "$dir" > "$dir.build.log" 2>&1 || { tail -40 "$dir.build.log" >&2; return 1; }
}

# zip_tree ARCHIVE FOLDER: the folder, under its own name, into a zip archive.
zip_tree() {
  (cd "$(dirname "$2")" && rm -f "$1" && /usr/bin/python3 -m zipfile -c "$1" "$(basename "$2")")
}

# windows_archive WIDTH TRIPLET TOOLCHAIN
windows_archive() {
  local width=$1 triplet=$2 dir=$build/win$1 name=bexta-$version-win$1
  local stage=$build/stage/$name
  log "Windows $width-bit"
  build_tree "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$3"
  [ -f "$dir/BEXTA.lib" ] || { echo "package: no BEXTA.lib (apt install llvm)" >&2; return 1; }
  rm -rf "$stage"
  mkdir -p "$stage/bin" "$stage/lib" "$stage/include"
  cp "$dir/BEXTA.DLL" "$dir/tools/bexta-get/bexta-get.exe" "$stage/bin/"
  "$triplet-strip" --strip-unneeded "$stage/bin/BEXTA.DLL" "$stage/bin/bexta-get.exe"
  cp "$dir/BEXTA.lib" "$dir/libBEXTA.dll.a" "$root/src/platform/bexta.def" "$stage/lib/"
  cp "$root/include/bexta.h" "$stage/include/"
  # Windows users open these with Notepad: CR LF line ends.
  sed 's/$/\r/' "$root/LICENSE" > "$stage/LICENSE.txt"
  sed "s/@VERSION@/$version/; s/@WIDTH@/$width-bit/; s/\$/\r/" \
    "$root/packaging/windows/README.txt" > "$stage/README.txt"
  zip_tree "$dist/$name.zip" "$stage"
}

linux_archive() {
  local dir=$build/linux name=bexta-$version-linux-x86_64
  local stage=$build/stage/$name
  log "Linux archive"
  build_tree "$dir" -DCMAKE_INSTALL_PREFIX=/usr/local
  rm -rf "$stage"
  cmake --install "$dir" --prefix "$stage" --strip > /dev/null
  cp "$root/LICENSE" "$stage/"
  tar -C "$(dirname "$stage")" --owner=0 --group=0 --numeric-owner -czf "$dist/$name.tar.gz" "$name"
}

# The package's Depends line, from the shared libraries its ELF files need.
debian_depends() {
  local stage=$1 libdir=$2 work
  work=$(mktemp -d)
  mkdir -p "$work/debian"
  printf 'Source: bexta\n\nPackage: libbexta\nArchitecture: amd64\n' > "$work/debian/control"
  (cd "$work" && dpkg-shlibdeps -O -l"$stage/$libdir" "$stage/$libdir"/libbexta.so.* \
    "$stage/usr/bin/bexta-get" 2> /dev/null) | sed -n 's/^shlibs:Depends=//p'
  rm -rf "$work"
}

debian_package() {
  local dir=$build/deb stage=$build/stage/deb multiarch libdir doc size depends
  log "Debian package"
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  # The package's files live where Debian's own do; bexta-get needs no run
  # path there.
  build_tree "$dir" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
    -DCMAKE_SKIP_INSTALL_RPATH=ON
  rm -rf "$stage"
  DESTDIR="$stage" cmake --install "$dir" --strip > /dev/null
  libdir=usr/lib/$multiarch
  strip --remove-section=.comment --remove-section=.note "$stage/$libdir"/libbexta.so.*.* \
    "$stage/usr/bin/bexta-get"
  gzip -9n "$stage/usr/share/man/man1/bexta-get.1"
  doc=$stage/usr/share/doc/libbexta
  mkdir -p "$doc"
  cp "$root/packaging/debian/copyright" "$doc/copyright"
  printf 'bexta (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$version" "$version" "bexta developers <maintainers@users.noreply.c-seed-f37bf435.example>" \
    "$(date -R -d "@$(git -C "$root" log -1 --format=%ct 2> /dev/null || date +%s)")" |
    gzip -9n > "$doc/changelog.gz"
  mkdir -p "$stage/DEBIAN"
  depends=$(debian_depends "$stage" "$libdir")
  [ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; return 1; }
  size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
  sed "s/@VERSION@/$version/; s/@INSTALLED_SIZE@/$size/; s/@DEPENDS@/$depends/" \
    "$root/packaging/debian/control.in" > "$stage/DEBIAN/control"
  echo "libbexta 1 libbexta (>= $version)" > "$stage/DEBIAN/shlibs"
  echo "activate-noawait ldconfig" > "$stage/DEBIAN/triggers"
  (cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage/usr" -type f -exec chmod 0644 {} +
  chmod 0755 "$stage/usr/bin/bexta-get"
  chmod 0644 "$stage/DEBIAN"/*
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$dist/libbexta_${version}_amd64.deb" > /dev/null
}

mkdir -p "$build/stage" "$dist"
rm -f "$dist"/bexta-*.zip "$dist"/bexta-*.tar.gz "$dist"/libbexta_*.deb
windows_archive 32 i686-w64-mingw32 mingw-i686.cmake
windows_archive 64 x86_64-w64-mingw32 mingw-x86_64.cmake
linux_archive
debian_package
log "made:"
ls -l "$dist"
