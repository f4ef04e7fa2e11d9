#!/usr/bin/env bash
# Installs every package the build and the test suites need (idempotent):
# compilers and build tools, GoogleTest, the MinGW-w64 cross compilers for the
# 32-bit and 64-bit DLLs, Wine of both widths to run them (with the GnuTLS
# that Wine's Schannel is built on), LLVM's dlltool and lld-link for the
# import library of Microsoft's linker, lintian and dpkg-dev for the Debian
# package, OpenSSL, zlib (the system's, and MinGW's to link into the DLLs),
# libcurl for the benchmarks, the servers of the interop tests, the
# resolver's module that gives every name under localhost the loopback address
# (for the TLS tests' wildcard names, in both word sizes), and man for the
# check of bexta-get's manual page.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential binutils cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format \
  libgtest-dev googletest libbenchmark-dev libcurl4-openssl-dev valgrind zlib1g-dev \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 \
  mingw-w64 libz-mingw-w64-dev llvm lld wine wine32:i386 wine64 libgnutls30:i386 libgnutls30 \
  lintian dpkg-dev \
  nginx-light python3-httpbin tinyproxy squid apache2 libssl-dev openssl \
  libnss-myhostname libnss-myhostname:i386 python3 curl ca-certificates man-db groff-base \
  iproute2 util-linux
# A test name with two loopback addresses, the first with nothing listening:
# the tests of trying every address a name resolves to use it.
if ! grep -q 'bexta-two\.test' /etc/hosts; then
  printf '127.0.0.2 bexta-two.test\n127.0.0.1 bexta-two.test\n' | $SUDO tee -a /etc/hosts > /dev/null
fi
