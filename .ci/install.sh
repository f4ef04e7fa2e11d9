#!/usr/bin/env bash
# Installs every package the build and the test suites need (idempotent).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config clang clang-format \
  libgtest-dev googletest \
  g++-mingw-w64-i686 mingw-w64 \
  wine wine32:i386 \
  nginx-light python3-httpbin tinyproxy \
  python3 curl ca-certificates
