#!/usr/bin/env bash
# Runs bexta-get against the servers of with-interop-servers.sh: a page, a
# file in pieces, HEAD, a form POST, credentials, a proxy, and the distinct
# exit statuses with their messages for failures.
# usage: check-bexta-get.sh BEXTA_GET [EMULATOR]   (EMULATOR: e.g. wine)
set -uo pipefail
tool=$(realpath "$1")
emulator=${2:-}
skip=77
if [ -z "${BEXTA_NGINX_PORT:-}" ] || [ -z "${BEXTA_HTTPBIN_PORT:-}" ]; then
  echo "check-bexta-get: servers are not running" >&2
  exit $skip
fi
nginx="http://127.0.0.1:$BEXTA_NGINX_PORT"
httpbin="http://127.0.0.1:$BEXTA_HTTPBIN_PORT"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

get() { $emulator "$tool" "$@"; }
fail() {
  echo "check-bexta-get: $*" >&2
  failures=$((failures + 1))
}
expect_status() {  # expect_status STATUS DESCRIPTION ARGS...
  local want=$1 what=$2
  shift 2
  get "$@" > out 2> err
  local got=$?
  [ "$got" = "$want" ] || fail "$what: exit status $got, wanted $want ($(cat err))"
}

expect_status 0 "page" "$nginx/index.html"
grep -qx 'hello, bexta' out || fail "page: body was '$(cat out)'"

expect_status 0 "pieces to a file" --piece 1000 -o piece.bin "$nginx/2500.bin"
cmp -s piece.bin "$BEXTA_WWW_DIR/2500.bin" || fail "pieces: file differs"

expect_status 0 "HEAD" -I "$nginx/index.html"
head -1 out | grep -q '^HTTP/1.1 200 OK' || fail "HEAD: first line '$(head -1 out)'"
grep -qi '^Content-Length: 13' out || fail "HEAD: no Content-Length line"

expect_status 0 "form POST" -d city=Oslo -d 'sum=1+1' "$httpbin/post"
grep -q '"city":"Oslo"' out || fail "form POST: $(cat out)"

expect_status 0 "header" -H 'X-From: bexta-get' "$httpbin/headers"
grep -q '"X-From":"bexta-get"' out || fail "header: $(cat out)"

expect_status 0 "credentials" -u ann:secret "$httpbin/digest-auth/auth/ann/secret"
expect_status 3 "wrong password" -u ann:nope "$httpbin/basic-auth/ann/secret"
grep -q 'authentication required' err || fail "wrong password: message '$(cat err)'"

if [ -n "${BEXTA_PROXY_PORT:-}" ]; then
  expect_status 0 "proxy" -x "127.0.0.1:$BEXTA_PROXY_PORT" "$nginx/index.html?via=bexta-get"
  grep -q 'via=bexta-get' "$BEXTA_PROXY_LOG" || fail "proxy: not in the proxy's log"
fi

closed=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
expect_status 2 "refused" "http://127.0.0.1:$closed/"
grep -q 'refused' err || fail "refused: message '$(cat err)'"
expect_status 2 "unresolvable" "http://no-such-host.invalid/"
grep -q 'did not resolve' err || fail "unresolvable: message '$(cat err)'"
expect_status 1 "usage" "ftp://example.com/"

if [ -n "${BEXTA_TLS_PORT:-}" ]; then
  expect_status 0 "page over TLS" "https://localhost:$BEXTA_TLS_PORT/index.html"
  grep -qx 'hello, bexta' out || fail "page over TLS: body was '$(cat out)'"
  expect_status 2 "untrusted certificate" "https://localhost:$BEXTA_TLS_UNTRUSTED_PORT/"
  grep -q 'not trusted' err || fail "untrusted certificate: message '$(cat err)'"
fi

[ $failures = 0 ] && echo "check-bexta-get: all checks passed"
exit $((failures > 0))
