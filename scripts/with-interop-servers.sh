#!/usr/bin/env bash
# Starts nginx, httpbin and tinyproxy on free loopback ports with
# configurations written into a temporary folder, runs the given command with
# their ports in the environment, and stops the servers by process id.
# usage: with-interop-servers.sh COMMAND [ARGS...]
set -euo pipefail

work=$(mktemp -d /tmp/bexta-interop.XXXXXX)
chmod 755 "$work"  # nginx workers run as another user when started by root
pids=()
stop_servers() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap stop_servers EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_for_port() {
  local port=$1 name=$2
  for _ in $(seq 1 100); do
    if /usr/bin/python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1',$port)))"; then
      return 0
    fi
    sleep 0.1
  done
  echo "with-interop-servers: $name did not start on port $port" >&2
  exit 1
}

# Files of known sizes for nginx, written deterministically.
make_site() {
  mkdir -p "$work/www" "$work/nginx-tmp"
  printf 'hello, bexta\n' > "$work/www/index.html"
  /usr/bin/python3 - "$work/www" << 'PY'
import sys, os
root = sys.argv[1]
for name, size in (("2500.bin", 2500), ("100k.bin", 100000), ("1m.bin", 1048576)):
    with open(os.path.join(root, name), "wb") as f:
        f.write(bytes((i * 7 + 3) % 251 for i in range(size)))
PY
}

start_nginx() {
  local port=$1
  cat > "$work/nginx.conf" << CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/nginx-tmp/body;
  proxy_temp_path $work/nginx-tmp/proxy;
  fastcgi_temp_path $work/nginx-tmp/fastcgi;
  uwsgi_temp_path $work/nginx-tmp/uwsgi;
  scgi_temp_path $work/nginx-tmp/scgi;
  keepalive_timeout 75s;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location = /old { return 301 /index.html; }
    location = /form {
      if (\$request_method = POST) { return 200 "form received\n"; }
      return 405;
    }
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  pids+=($!)
  wait_for_port "$port" nginx
}

start_httpbin() {
  local port=$1
  /usr/bin/python3 "$(dirname "$0")/httpbin-server.py" --host 127.0.0.1 --port "$port" \
    > "$work/httpbin.log" 2>&1 &
  pids+=($!)
  wait_for_port "$port" httpbin
}

start_tinyproxy() {
  local port=$1
  cat > "$work/tinyproxy.conf" << CONF
Port $port
Listen 127.0.0.1
Timeout 60
LogFile "$work/tinyproxy.log"
LogLevel Info
PidFile "$work/tinyproxy.pid"
MaxClients 20
Allow 127.0.0.1
CONF
  tinyproxy -d -c "$work/tinyproxy.conf" > "$work/tinyproxy.out" 2>&1 &
  pids+=($!)
  wait_for_port "$port" tinyproxy
}

make_site
BEXTA_NGINX_PORT=$(free_port)
start_nginx "$BEXTA_NGINX_PORT"
BEXTA_HTTPBIN_PORT=$(free_port)
start_httpbin "$BEXTA_HTTPBIN_PORT"
BEXTA_PROXY_PORT=$(free_port)
start_tinyproxy "$BEXTA_PROXY_PORT"

export BEXTA_NGINX_PORT BEXTA_HTTPBIN_PORT BEXTA_PROXY_PORT
export BEXTA_PROXY_LOG="$work/tinyproxy.log"
export BEXTA_NGINX_LOG="$work/nginx-access.log"
export BEXTA_WWW_DIR="$work/www"
# The proxy settings of the environment belong to the tests from here on.
unset http_proxy no_proxy HTTP_PROXY NO_PROXY
set +e
"$@"
status=$?
set -e
exit $status
