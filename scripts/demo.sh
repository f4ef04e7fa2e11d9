#!/usr/bin/env bash
# Builds the library and bexta-get, serves a page from a temporary folder with
# Python's http.server, and fetches it with bexta-get, printing what came back.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

need=()
for tool in cmake g++ ninja python3 pkg-config; do
  command -v "$tool" > /dev/null || need+=("$tool")
done
# HTTPS on Linux goes through the system's OpenSSL 3.
pkg-config --exists 'openssl >= 3' 2> /dev/null || need+=(openssl)
# Compressed responses are decoded with the system's zlib.
pkg-config --exists zlib 2> /dev/null || need+=(zlib)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends build-essential cmake ninja-build python3 \
    pkg-config libssl-dev zlib1g-dev
fi

cmake -S "$here" -B "$here/build/demo" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBEXTA_TESTS=OFF > /dev/null
cmake --build "$here/build/demo" --target bexta-get > /dev/null

site=$(mktemp -d)
trap 'kill "$server" 2> /dev/null || true; rm -rf "$site"' EXIT
printf '<html><body><h1>Fetched with bexta</h1></body></html>\n' > "$site/index.html"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" > /dev/null 2>&1 &
server=$!
for _ in $(seq 1 50); do
  python3 -c "import socket,sys; sys.exit(socket.socket().connect_ex(('127.0.0.1',$port)))" && break
  sleep 0.1
done

echo "\$ bexta-get -i http://127.0.0.1:$port/index.html"
"$here/build/demo/tools/bexta-get/bexta-get" -i "http://127.0.0.1:$port/index.html"
