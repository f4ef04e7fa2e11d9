#!/usr/bin/env bash
# Starts nginx (plain and TLS), httpbin (plain and behind a TLS front),
# tinyproxy (open, and with BasicAuth), squid when installed (open, and with
# basic_ncsa_auth), Apache httpd with mod_auth_digest when installed, and the
# misbehaving TLS servers on free
# loopback ports with configurations and throw-away certificates written into
# a temporary folder, runs the given command with their ports in the
# environment, and stops the servers by process id. With BEXTA_TRUST_IN_WINE=1
# the test CA is trusted in the Wine prefix for as long as the command runs.
# usage: with-interop-servers.sh COMMAND [ARGS...]
set -euo pipefail

work=$(mktemp -d /tmp/bexta-interop.XXXXXX)
chmod 755 "$work"  # nginx workers run as another user when started by root
pids=()
stop_servers() {
  untrust_in_wine
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
  release_ports
}
trap stop_servers EXIT

# A port for one server. Ports the kernel hands out for port 0 come from the
# range it also gives outgoing connections, so one of the tests' own clients
# could take it before the server binds; these come from below that range,
# are checked free on both loopback addresses, and are claimed with a
# directory under /tmp naming this script's process, so that runs side by
# side never pick the same one. A claim whose process is gone is taken over.
kPortClaims=/tmp/bexta-port-claims
port_is_free() {
  /usr/bin/python3 -c 'import socket, sys
for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    s = socket.socket(family)
    try:
        s.bind((host, int(sys.argv[1])))
    except OSError as e:
        if family == socket.AF_INET or e.errno != 99: sys.exit(1)
    finally:
        s.close()' "$1"
}
claim_port() {
  local claim=$kPortClaims/$1 owner
  if ! mkdir "$claim" 2> /dev/null; then
    owner=$(cat "$claim/owner" 2> /dev/null || true)
    [ -n "$owner" ] && kill -0 "$owner" 2> /dev/null && return 1
    rm -rf "$claim"
    mkdir "$claim" 2> /dev/null || return 1
  fi
  echo $$ > "$claim/owner"
}
free_port() {
  local port
  mkdir -p "$kPortClaims"
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 12000))
    port_is_free "$port" && claim_port "$port" || continue
    echo "$port"
    return 0
  done
  echo "with-interop-servers: no free port found" >&2
  return 1
}
release_ports() {
  local owner
  for owner in "$kPortClaims"/*/owner; do
    [ "$(cat "$owner" 2> /dev/null)" = $$ ] && rm -rf "$(dirname "$owner")"
  done
  return 0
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
  # For the TLS benchmark: sparse, so it costs no time to make.
  truncate -s 256M "$work/www/256m.bin"
  make_compressed_site
}

# Text for content decoding (the lines of tests/support/compressed.h):
# gz/text.txt, which nginx compresses as it sends it (chunked), and
# gz/static.txt beside its gzip file, sent with a length. BEXTA_LARGE_GZIP=1
# adds gz/256m.txt.gz, 256 MiB of text before compression, for the benchmark.
make_compressed_site() {
  mkdir -p "$work/www/gz"
  /usr/bin/python3 - "$work/www/gz" "${BEXTA_LARGE_GZIP:-0}" << 'PY'
import gzip, os, sys, zlib
root, large = sys.argv[1], sys.argv[2] == "1"
def text(n):
    lines, size, i = [], 0, 0
    while size < n:
        line = "line %d: the quick brown fox jumps over the lazy dog %d\n" % (i, i * 7919 % 1000)
        lines.append(line)
        size += len(line)
        i += 1
    return "".join(lines)[:n].encode()
with open(os.path.join(root, "text.txt"), "wb") as f:
    f.write(text(1048576))
static = text(300000)
with open(os.path.join(root, "static.txt"), "wb") as f:
    f.write(static)
with open(os.path.join(root, "static.txt.gz"), "wb") as f:
    f.write(gzip.compress(static, 6, mtime=0))
if large:
    block = text(1048576)
    z = zlib.compressobj(6, zlib.DEFLATED, 31)
    with open(os.path.join(root, "256m.txt.gz"), "wb") as f:
        for _ in range(256):
            f.write(z.compress(block))
        f.write(z.flush())
PY
}

# tls_server PORT CERT [LOG] [EXTRA]: an nginx server block over TLS.
tls_server() {
  local port=$1 cert=$2 log=${3:-$work/nginx-access.log} extra=${4:-}
  cat << CONF
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/certs/$cert.pem;
    ssl_certificate_key $work/certs/$cert.key;
    access_log $log;
    access_log $work/nginx-credentials.log credentials;
    access_log $work/nginx-conn.log conn;
    root $work/www;
$extra
  }
CONF
}

# Locations that both the plain and the TLS server have; $1 is the address
# of the other one, where /switch redirects.
shared_locations() {
  cat << CONF
    location = /old { return 301 /index.html; }
    location = /form {
      if (\$request_method = POST) { return 200 "form received\n"; }
      return 405;
    }
    location = /switch { return 302 $1/index.html; }
    location = /switch-to-cookies { return 302 $1/cookies; }
    location = /set-secure-cookie {
      add_header Set-Cookie "locked=1; path=/; secure";
      return 200 "set\n";
    }
    location = /set-plain-cookie {
      add_header Set-Cookie "open=1; path=/";
      return 200 "set\n";
    }
    location = /cookies { return 200 "[\$http_cookie]"; }
CONF
}

# The IPv6 loopback, where the system has one.
has_ipv6_loopback() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(socket.AF_INET6); s.bind(("::1",0))' 2> /dev/null
}

start_nginx() {
  local port=$1 ipv6_listen=""
  if has_ipv6_loopback; then
    ipv6_listen="    listen [::1]:$port;"
    export BEXTA_NGINX_IPV6=1
  fi
  local plain_url=http://localhost:$port tls_url=https://localhost:$BEXTA_TLS_PORT
  local front="    location / {
      proxy_pass http://127.0.0.1:$BEXTA_HTTPBIN_PORT;
      proxy_set_header Host \$http_host;
      proxy_buffering off;
    }"
  cat > "$work/nginx.conf" << CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  # Which credentials reached the origin: the proxy's must never.
  log_format credentials '"\$request" authorization=[\$http_authorization] proxy=[\$http_proxy_authorization]';
  access_log $work/nginx-access.log;
  access_log $work/nginx-credentials.log credentials;
  client_body_temp_path $work/nginx-tmp/body;
  proxy_temp_path $work/nginx-tmp/proxy;
  fastcgi_temp_path $work/nginx-tmp/fastcgi;
  uwsgi_temp_path $work/nginx-tmp/uwsgi;
  scgi_temp_path $work/nginx-tmp/scgi;
  keepalive_timeout 75s;
  # The benchmark's kept-alive rows run thousands of requests over one connection.
  keepalive_requests 100000;
  default_type application/octet-stream;
  # Which connection served each request, and whether its TLS session was
  # resumed ("r") or new ("."): the tests of kept-alive connections read it.
  log_format conn '\$connection \$ssl_session_reused \$request_uri';
  server {
    listen 127.0.0.1:$port;
$ipv6_listen
    root $work/www;
    access_log $work/nginx-access.log;
    access_log $work/nginx-credentials.log credentials;
    access_log $work/nginx-conn.log conn;
$(shared_locations "$tls_url")
    location /gz/ {
      gzip on;
      gzip_types *;
      gzip_min_length 0;
      gzip_static on;
    }
  }
$(tls_server "$BEXTA_TLS_PORT" server "" "$(shared_locations "$plain_url")")
$(tls_server "$BEXTA_TLS_UNTRUSTED_PORT" untrusted "$work/tls-refused.log")
$(tls_server "$BEXTA_TLS_WRONG_NAME_PORT" wrong-name "$work/tls-refused.log")
$(tls_server "$BEXTA_TLS_EXPIRED_PORT" expired "$work/tls-refused.log")
$(tls_server "$BEXTA_TLS_HTTPBIN_PORT" server "" "$front")
$(tls_server "$BEXTA_TLS_FULL_PORT" server "" "    ssl_session_tickets off;
    ssl_session_cache off;")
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

# start_tinyproxy PORT NAME [LINE]: tinyproxy with its files named NAME.*
# in the work folder and one more configuration line.
start_tinyproxy() {
  local port=$1 name=$2 extra=${3:-}
  cat > "$work/$name.conf" << CONF
Port $port
Listen 127.0.0.1
Timeout 60
LogFile "$work/$name.log"
LogLevel Info
PidFile "$work/$name.pid"
MaxClients 20
Allow 127.0.0.1
$extra
CONF
  tinyproxy -d -c "$work/$name.conf" > "$work/$name.out" 2>&1 &
  pids+=($!)
  wait_for_port "$port" "$name"
}

# The misbehaving TLS servers, each on the port of BEXTA_TLS_<NAME>_PORT (the
# name in capitals, - and . as _).
tls_odd_servers=(handshake-close plain-http mid-body-close close-notify peer-close broken-record
  mid-record-close stall-handshake stall-body after-handshake sni tls1.0 tls1.1 big-cert big-chain
  ip-as-dns wild-one-label wild wild-partial cn-only cn-beside-san nul-in-name rsa1024 sha1
  client-auth)
tls_odd_variable() { echo "BEXTA_TLS_$(echo "$1" | tr 'a-z.-' 'A-Z__')_PORT"; }

start_tls_odd_servers() {
  local items=() name variable
  for name in "${tls_odd_servers[@]}"; do
    variable=$(tls_odd_variable "$name")
    items+=("$name=${!variable}")
  done
  /usr/bin/python3 "$(dirname "$0")/tls-test-servers.py" --certs "$work/certs" \
    --log "$BEXTA_TLS_ODD_LOG" "${items[@]}" > "$work/tls-odd.log" 2>&1 &
  pids+=($!)
  variable=$(tls_odd_variable "${tls_odd_servers[-1]}")
  wait_for_port "${!variable}" "the misbehaving TLS servers"
}

# start_squid PORT NAME ALLOWED [LINES]: squid with a folder of its own,
# NAME in the work folder (squid, as the user it drops to when started by
# root, writes into it), serving the clients the ACLs ALLOWED name, with more
# configuration lines before its access rules. Its CONNECT rule allows the
# TLS ports and nothing else, so a tunnel to the plain port is refused.
start_squid() {
  local port=$1 dir=$work/$2 allow=$3 extra=${4:-}
  mkdir -p "$dir"
  chmod 777 "$dir"
  cat > "$dir/squid.conf" << CONF
http_port 127.0.0.1:$port
$extra
acl SSL_ports port $BEXTA_TLS_PORT $BEXTA_TLS_HTTPBIN_PORT
acl CONNECT method CONNECT
http_access deny CONNECT !SSL_ports
http_access allow $allow
http_access deny all
cache deny all
cache_mem 8 MB
pid_filename $dir/squid.pid
access_log stdio:$dir/access.log
cache_log $dir/cache.log
coredump_dir $dir
shutdown_lifetime 0 seconds
CONF
  squid -N -f "$dir/squid.conf" > "$dir/out.log" 2>&1 &
  pids+=($!)
  wait_for_port "$port" "$2"
}

# squid asking for credentials: basic_ncsa_auth over a password file (an
# APR MD5 hash).
start_squid_auth() {
  local port=$1 dir=$work/squid-auth
  mkdir -p "$dir"
  printf '%s:%s\n' "$squid_user" "$(openssl passwd -apr1 "$squid_password")" > "$dir/passwd"
  chmod 644 "$dir/passwd"
  start_squid "$port" squid-auth "localhost authenticated" "auth_param basic program /usr/lib/squid/basic_ncsa_auth $dir/passwd
auth_param basic realm bexta proxy
acl authenticated proxy_auth REQUIRED"
}

# Debian's Apache httpd with mod_auth_digest as it comes (qop="auth", MD5):
# /digest/ asks for the user of a digest password file. Its log shows the
# user and the Authorization line of each request.
start_apache() {
  local port=$1 dir=$work/apache
  mkdir -p "$dir/www/digest"
  printf 'secret page\n' > "$dir/www/digest/index.html"
  /usr/bin/python3 -c 'import hashlib,sys; u,r,p=sys.argv[1:]; print("%s:%s:%s" % (u, r, hashlib.md5(("%s:%s:%s" % (u, r, p)).encode()).hexdigest()))' \
    ann bexta secret > "$dir/digest.passwd"
  chmod -R a+rX "$dir"
  cat > "$dir/apache.conf" << CONF
ServerRoot /usr/lib/apache2
ServerName localhost
Listen 127.0.0.1:$port
PidFile $dir/apache.pid
Mutex file:$dir default
DefaultRuntimeDir $dir
ErrorLog $dir/error.log
LoadModule mpm_event_module modules/mod_mpm_event.so
LoadModule authn_core_module modules/mod_authn_core.so
LoadModule authn_file_module modules/mod_authn_file.so
LoadModule authz_core_module modules/mod_authz_core.so
LoadModule authz_user_module modules/mod_authz_user.so
LoadModule auth_digest_module modules/mod_auth_digest.so
User www-data
Group www-data
LogFormat "%h %u \"%r\" %>s auth=[%{Authorization}i]" credentials
CustomLog $dir/access.log credentials
DocumentRoot $dir/www
<Location /digest/>
  AuthType Digest
  AuthName "bexta"
  AuthUserFile $dir/digest.passwd
  Require valid-user
</Location>
CONF
  /usr/sbin/apache2 -f "$dir/apache.conf" -DFOREGROUND > "$dir/out.log" 2>&1 &
  pids+=($!)
  wait_for_port "$port" apache2
}

# The test CA in the Root store of the Wine prefix: the blob of a certificate
# there is its serialised property list, here the one property that holds the
# DER bytes (id 32), under a key named by its SHA-1 thumbprint.
wine_root_key=""
trust_in_wine() {
  local thumb der_hex length
  thumb=$(openssl x509 -in "$work/certs/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
  wine_root_key="HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb"
  length=$(stat -c %s "$work/certs/ca.der")
  der_hex=$(/usr/bin/python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(); print((struct.pack("<III",32,1,len(d))+d).hex())' "$work/certs/ca.der")
  [ "$length" -gt 0 ] || return 1
  wine reg add "$wine_root_key" /v Blob /t REG_BINARY /d "$der_hex" /f > /dev/null 2>&1
}
untrust_in_wine() {
  [ -n "$wine_root_key" ] || return 0
  wine reg delete "$wine_root_key" /f > /dev/null 2>&1 || true
}

# A server that is not installed: its tests skip, unless the servers are
# required (in CI).
server_missing() {
  [ "${BEXTA_REQUIRE_SERVERS:-0}" = 1 ] || return 0
  echo "with-interop-servers: $1 is missing (bash .ci/install.sh)" >&2
  exit 1
}

make_site
bash "$(dirname "$0")/make-test-certs.sh" "$work/certs"
# The credentials the asking proxies take (the squid password holds ':' and
# '@', written %3A and %40 in a proxy text).
squid_user=proxyuser
squid_password='pro:xy@pw'
tinyproxy_user=tiny
tinyproxy_password=tinypass
export BEXTA_SQUID_AUTH_USERINFO="$squid_user:pro%3Axy%40pw"
export BEXTA_PROXY_AUTH_USERINFO="$tinyproxy_user:$tinyproxy_password"
port_variables=()
for name in NGINX HTTPBIN PROXY PROXY_AUTH SQUID SQUID_AUTH APACHE TLS TLS_FULL TLS_UNTRUSTED TLS_WRONG_NAME TLS_EXPIRED TLS_HTTPBIN; do
  port_variables+=("BEXTA_${name}_PORT")
done
for name in "${tls_odd_servers[@]}"; do port_variables+=("$(tls_odd_variable "$name")"); done
for variable in "${port_variables[@]}"; do
  declare "$variable=$(free_port)"
  export "${variable?}"
done
# The hello servers among them write each request line they get here.
export BEXTA_TLS_ODD_LOG="$work/tls-odd-requests.log"
: > "$BEXTA_TLS_ODD_LOG"
start_httpbin "$BEXTA_HTTPBIN_PORT"
start_nginx "$BEXTA_NGINX_PORT"
wait_for_port "$BEXTA_TLS_HTTPBIN_PORT" "nginx's TLS front"
start_tinyproxy "$BEXTA_PROXY_PORT" tinyproxy
# tinyproxy asking for credentials (BasicAuth) before it forwards anything.
start_tinyproxy "$BEXTA_PROXY_AUTH_PORT" tinyproxy-auth \
  "BasicAuth $tinyproxy_user $tinyproxy_password"
start_tls_odd_servers
if command -v squid > /dev/null; then
  start_squid "$BEXTA_SQUID_PORT" squid localhost
  start_squid_auth "$BEXTA_SQUID_AUTH_PORT"
else
  server_missing squid
  unset BEXTA_SQUID_PORT BEXTA_SQUID_AUTH_PORT
fi
if [ -x /usr/sbin/apache2 ]; then
  start_apache "$BEXTA_APACHE_PORT"
else
  server_missing apache2
  unset BEXTA_APACHE_PORT
fi
if [ "${BEXTA_TRUST_IN_WINE:-0}" = 1 ]; then trust_in_wine; fi

export BEXTA_PROXY_LOG="$work/tinyproxy.log"
export BEXTA_SQUID_LOG="$work/squid/access.log"
export BEXTA_SQUID_AUTH_LOG="$work/squid-auth/access.log"
export BEXTA_PROXY_AUTH_LOG="$work/tinyproxy-auth.log"
export BEXTA_APACHE_LOG="$work/apache/access.log"
export BEXTA_NGINX_CREDENTIALS_LOG="$work/nginx-credentials.log"
export BEXTA_NGINX_LOG="$work/nginx-access.log"
export BEXTA_NGINX_CONN_LOG="$work/nginx-conn.log"
export BEXTA_WWW_DIR="$work/www"
# The tests trust the test CA (OpenSSL's own trust store setting) and find
# in this log whether a server that should have been refused got a request.
export SSL_CERT_FILE="$work/certs/ca.pem"
export BEXTA_TLS_REFUSED_LOG="$work/tls-refused.log"
: > "$BEXTA_TLS_REFUSED_LOG"
# The proxy settings of the environment belong to the tests from here on.
unset http_proxy no_proxy HTTP_PROXY NO_PROXY https_proxy HTTPS_PROXY
set +e
"$@"
status=$?
set -e
exit $status
