#!/usr/bin/env bash
# Runs bexta-get against the servers of with-interop-servers.sh and a loopback
# server of odd behaviours (odd-http-server.py, started here): the command
# line and curl's spellings, the URL checks, headers and data, the output file
# and write errors, failures with their one-line messages and curl's exit
# statuses, -f, -w, --retry, -C -, several URLs, and (on Linux) the progress
# bar drawn on a pseudo-terminal.
# usage: check-bexta-get.sh BEXTA_GET [EMULATOR]   (EMULATOR: e.g. wine)
set -uo pipefail
tool=$(realpath "$1")
emulator=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
skip=77
if [ -z "${BEXTA_NGINX_PORT:-}" ] || [ -z "${BEXTA_HTTPBIN_PORT:-}" ]; then
  echo "check-bexta-get: servers are not running" >&2
  exit $skip
fi
nginx="http://127.0.0.1:$BEXTA_NGINX_PORT"
httpbin="http://127.0.0.1:$BEXTA_HTTPBIN_PORT"
work=$(mktemp -d)
odd_pid=
trap '[ -n "$odd_pid" ] && kill "$odd_pid" 2> /dev/null; rm -rf "$work"' EXIT
cd "$work"
failures=0

$python "$here/odd-http-server.py" > odd.port &
odd_pid=$!
for _ in $(seq 1 100); do [ -s odd.port ] && break; sleep 0.1; done
odd="http://127.0.0.1:$(head -1 odd.port)"
full_queue_port=$(sed -n 2p odd.port)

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
  # Windows programs end their lines on standard error with CR LF.
  [ -n "$emulator" ] && sed -i 's/\r$//' err
  [ "$got" = "$want" ] || fail "$what: exit status $got, wanted $want ($(cat err))"
}
expect_err() {  # expect_err DESCRIPTION PATTERN: standard error holds PATTERN
  grep -q -- "$2" err || fail "$1: standard error '$(cat err)' lacks '$2'"
}
expect_out() {  # expect_out DESCRIPTION PATTERN
  grep -q -- "$2" out || fail "$1: output '$(head -c 300 out)' lacks '$2'"
}
one_line_err() {
  [ "$(wc -l < err)" = 1 ] || fail "$1: wanted one line on standard error, got '$(cat err)'"
}
# status_cases WHAT: each line of standard input is a case, status | pattern
# on standard error | arguments (evaluated): the exit status, the pattern
# and that standard error is one line.
status_cases() {
  local what=$1 want pattern args
  while IFS='|' read -r want pattern args; do
    eval "set -- $args"
    expect_status "$want" "$what: $args" "$@"
    expect_err "$what: $args" "$pattern"
    one_line_err "$what: $args"
  done
}

# ---- fetching ----
expect_status 0 "page" "$nginx/index.html"
grep -qx 'hello, bexta' out || fail "page: body was '$(cat out)'"
[ -s err ] && fail "page: standard error not empty: $(cat err)"

for mode in "--piece 1000" "--whole" ""; do
  # shellcheck disable=SC2086
  expect_status 0 "1m.bin ${mode:-default}" $mode -o piece.bin "$nginx/1m.bin"
  cmp -s piece.bin "$BEXTA_WWW_DIR/1m.bin" || fail "1m.bin ${mode:-default}: file differs"
done
expect_status 0 "chunked in pieces" -o chunked.bin "$odd/chunked/100000"
cmp -s chunked.bin "$BEXTA_WWW_DIR/100k.bin" || fail "chunked in pieces: file differs"
expect_status 0 "default piece size" -v -o /dev/null "$nginx/index.html"
expect_err "default piece size" 'body in pieces of 65536 bytes'
expect_status 0 "whole mode" -v --whole -o /dev/null "$nginx/index.html"
expect_err "whole mode" 'body read whole'

expect_status 0 "HEAD" -I "$nginx/index.html"
head -1 out | grep -q '^HTTP/1.1 200 OK' || fail "HEAD: first line '$(head -1 out)'"
grep -qi '^Content-Length: 13' out || fail "HEAD: no Content-Length line"

expect_status 0 "form POST" -d city=Oslo -d 'sum=1%2B1' "$httpbin/post"
expect_out "form POST" '"city":"Oslo"'
expect_out "form POST" '"sum":"1+1"'

# -d @FILE loses its line breaks (curl's rule), so a file of one field per
# line joined by '&' at the line ends reads as those fields.
printf 'city=Oslo&\nexpr=a%%3Db&\r\nlast=1' > fields.txt
expect_status 0 "data from a file" -d @fields.txt -d extra=2 "$httpbin/post"
for field in '"city":"Oslo"' '"expr":"a=b"' '"last":"1"' '"extra":"2"'; do
  expect_out "data from a file" "$field"
done

# --data-urlencode in its forms, -G moving the data into the query.
printf 'from a file & more' > value.txt
expect_status 0 "--data-urlencode" --data-urlencode 'q=a b&c' --data-urlencode 'f@value.txt' \
  -G "$httpbin/get"
expect_out "--data-urlencode" '"q":"a b&c"'
expect_out "--data-urlencode" '"f":"from a file & more"'
expect_status 0 "-G" -G -d a=1 -d b=2 "$httpbin/get?z=0"
expect_out "-G" '"url":"http://127.0.0.1:[0-9]*/get?z=0&a=1&b=2"'

# ---- request bodies: exactly the bytes given, in order, any method ----
# Each line: expected body | Content-Type sent | arguments. The odd server's
# /echo-body answers with the request head and body.
printf 'line one\r\nline two\n' > lines.txt
printf '{"from":"file"}' > doc.json
while IFS='|' read -r body type args; do
  eval "set -- $args"
  expect_status 0 "body: $args" "$@" "$odd/echo-body"
  got=$(tr -d '\r' < out | sed '1,/^$/d')
  want=$(printf '%b' "$body" | tr -d '\r')
  [ "$got" = "$want" ] || fail "body: $args: sent '$got', wanted '$want'"
  [ "$(grep -ci '^content-type:' out)" = 1 ] || fail "body: $args: not one Content-Type: $(cat out)"
  grep -qi "^content-type: $type" out || fail "body: $args: Content-Type: $(grep -i content-type out)"
done << 'CASES'
{"a":1}|application/x-www-form-urlencoded|-d '{"a":1}'
b=2&a=1&c=3|application/x-www-form-urlencoded|-d b=2 -d a=1 -d c=3
line oneline two|application/x-www-form-urlencoded|-d @lines.txt
q=a%20b%26c|application/x-www-form-urlencoded|--data-urlencode 'q=a b&c'
line one\r\nline two\n|application/x-www-form-urlencoded|--data-binary @lines.txt
@lines.txt|application/x-www-form-urlencoded|--data-raw @lines.txt
{"a":1}|application/json|--json '{"a":1}'
{"from":"file"}|application/json|--json @doc.json
{"a":1}|application/vnd.api+json|--json '{"a":1}' -H 'Content-Type: application/vnd.api+json'
|application/x-www-form-urlencoded|-d ''
CASES
expect_status 0 "--json asks for JSON" --json '{}' "$odd/echo-body"
grep -qi '^accept: application/json' out || fail "--json asks for JSON: $(cat out)"
expect_status 0 "-X with a body" -X PATCH -d x=1 "$httpbin/patch"
expect_out "-X with a body" '"x":"1"'
expect_status 0 "-X of any name" -X PROPFIND "$odd/echo-body"
head -1 out | grep -q '^PROPFIND /echo-body HTTP/1.1' || fail "-X of any name: '$(head -1 out)'"
expect_status 2 "a framing header of the user's" -H 'Content-Length: 3' -d abc "$odd/echo-body"

# -T: PUT streamed from the file with its length, or chunked from standard
# input; the file's name is added to a URL ending in '/'.
expect_status 0 "-T FILE" -T "$BEXTA_WWW_DIR/100k.bin" "$odd/echo-body"
head -1 out | grep -q '^PUT /echo-body HTTP/1.1' || fail "-T FILE: '$(head -1 out)'"
grep -qi '^content-length: 100000' out || fail "-T FILE: no Content-Length"
tail -c 100000 out | cmp -s - "$BEXTA_WWW_DIR/100k.bin" || fail "-T FILE: body differs"
get -T - "$odd/echo-body" < "$BEXTA_WWW_DIR/2500.bin" > out 2> err || fail "-T -: $(cat err)"
grep -qi '^transfer-encoding: chunked' out || fail "-T -: not chunked: $(head -c 300 out)"
tail -c 2500 out | cmp -s - "$BEXTA_WWW_DIR/2500.bin" || fail "-T -: body differs"
expect_status 0 "-T to a folder URL" -T lines.txt "$odd/echo-body/"
head -1 out | grep -q '^PUT /echo-body/lines.txt HTTP/1.1' || fail "-T to a folder URL: '$(head -1 out)'"
expect_status 26 "-T of a missing file" -T missing.bin "$odd/echo-body"
expect_err "-T of a missing file" 'cannot read the upload missing.bin'
expect_status 26 "-T of a folder" -T . "$odd/echo-body"
expect_err "-T of a folder" 'cannot read the upload'

# Redirects the browsers' way: a POST's 303 becomes a GET without the body,
# a 307 keeps the method and the body; %{url_effective} is where it ended.
expect_status 0 "303 after a POST" -d a=1 -w '\n%{url_effective}' \
  "$httpbin/redirect-to?url=/get&status_code=303"
expect_out "303 after a POST" '"url":"http://127.0.0.1:[0-9]*/get"'
tail -1 out | grep -q '/get$' || fail "303 after a POST: url_effective '$(tail -1 out)'"
expect_status 0 "307 keeps the body" -d a=1 "$httpbin/redirect-to?url=/post&status_code=307"
expect_out "307 keeps the body" '"a":"1"'
expect_status 0 "308 keeps the upload" -T lines.txt "$httpbin/redirect-to?url=/put&status_code=308"
expect_out "308 keeps the upload" 'line one'
expect_status 0 "url_effective after redirects" -w '%{url_effective}' -o /dev/null \
  "$odd/redirects/3"
[ "$(cat out)" = "$odd/redirects/0" ] || fail "url_effective after redirects: '$(cat out)'"
# --max-redirs N follows N redirects and ends at the one past them (47, as
# curl); -1 (curl's "no limit") and numbers above 20 are the library's most.
# Each line: --max-redirs | redirects in the chain | status | redirects
# followed (-w) | message.
while IFS='|' read -r limit chain want followed message; do
  what="--max-redirs $limit over $chain"
  args=(-o /dev/null -w '%{num_redirects}')
  [ "$limit" = none ] || args+=(--max-redirs "$limit")
  expect_status "$want" "$what" "${args[@]}" "$odd/redirects/$chain"
  [ "$(cat out)" = "$followed" ] || fail "$what: num_redirects '$(cat out)', wanted $followed"
  [ -z "$message" ] || expect_err "$what" "$message"
done << CASES
none|3|0|3|
none|21|47|20|^bexta-get: Maximum (20) redirects followed$
0|0|0|0|
0|1|47|0|^bexta-get: Maximum (0) redirects followed$
1|1|0|1|
2|2|0|2|
2|3|47|2|Maximum (2) redirects followed
7|7|0|7|
7|8|47|7|Maximum (7) redirects followed
20|20|0|20|
20|21|47|20|Maximum (20) redirects followed
-1|20|0|20|
-1|21|47|20|Maximum (20) redirects followed
50|21|47|20|Maximum (20) redirects followed
CASES
expect_status 2 "--max-redirs -2" --max-redirs -2 "$odd/redirects/0"
# nginx's own redirect, followed over the kept-alive connection; the peer by
# its address, the name being localhost.
expect_status 0 "--max-redirs 1 over nginx" --max-redirs 1 -o /dev/null \
  -w '%{num_redirects} %{url_effective} %{remote_ip}' "http://localhost:$BEXTA_NGINX_PORT/old"
grep -qE "^1 http://localhost:$BEXTA_NGINX_PORT/index.html (127\.0\.0\.1|::1)\$" out ||
  fail "--max-redirs 1 over nginx: '$(cat out)'"
expect_status 47 "--max-redirs 0 over nginx" --max-redirs 0 "$nginx/old"
if [ -n "${BEXTA_PROXY_PORT:-}" ]; then
  expect_status 0 "the peer through a proxy" -o /dev/null -x "127.0.0.1:$BEXTA_PROXY_PORT" \
    -w '%{remote_ip}:%{remote_port}' "$nginx/index.html"
  [ "$(cat out)" = "127.0.0.1:$BEXTA_PROXY_PORT" ] || fail "the peer through a proxy: '$(cat out)'"
fi

expect_status 0 "method in lower case" -X post -d a=1 "$httpbin/post"
expect_out "method in lower case" '"form":{"a":"1"}'
expect_status 0 "DELETE" -X Delete "$httpbin/delete"
expect_out "DELETE" '"url":"http://127.0.0.1'

# ---- headers the tool sends ----
expect_status 0 "default User-Agent" "$httpbin/user-agent"
expect_out "default User-Agent" '"user-agent":"bexta-get/[0-9]'
expect_status 0 "-A" -A 'probe/2.0' "$httpbin/user-agent"
expect_out "-A" '"user-agent":"probe/2.0"'
expect_status 0 "-H replaces the User-Agent" -H 'User-Agent: other/1' "$httpbin/user-agent"
expect_out "-H replaces the User-Agent" '"user-agent":"other/1"'
expect_status 0 "-H 'User-Agent:' drops it" -H 'User-Agent:' "$odd/echo-headers"
grep -qi '^User-Agent' out && fail "-H 'User-Agent:' drops it: still sent: $(cat out)"
expect_status 0 "headers" -H 'X-From: bexta-get' -H 'X-Two: 2' -H 'X-Gone: 1' -H 'X-Gone:' \
  "$httpbin/headers"
expect_out "headers" '"X-From":"bexta-get"'
expect_out "headers" '"X-Two":"2"'
grep -q 'X-Gone' out && fail "headers: X-Gone was sent after 'X-Gone:'"

# ---- credentials ----
expect_status 0 "credentials" -u ann:secret "$httpbin/digest-auth/auth/ann/secret"
# A 401 that could not be answered is a response like any other (curl's way),
# and a failure with -f.
expect_status 0 "wrong password" -i -u ann:nope "$httpbin/basic-auth/ann/secret"
expect_out "wrong password" '^HTTP/1.1 401'
expect_status 22 "wrong password with -f" -f -u ann:nope "$httpbin/basic-auth/ann/secret"
expect_err "wrong password with -f" '^bexta-get: The requested URL returned error: 401$'
expect_status 0 "credentials in the URL" -v \
  "http://ann:s%40cret@127.0.0.1:$BEXTA_HTTPBIN_PORT/basic-auth/ann/s@cret"
expect_out "credentials in the URL" '"authenticated":true'
grep -q 'cret@' err && fail "credentials in the URL: -v shows them: $(cat err)"
expect_status 0 "-u wins over the URL" -u ann:secret \
  "http://ann:wrong@127.0.0.1:$BEXTA_HTTPBIN_PORT/basic-auth/ann/secret"

# ---- options the way getopt reads them ----
expect_status 0 "joined flags -iI" -iI "$nginx/index.html"
expect_out "joined flags -iI" '^HTTP/1.1 200 OK'
grep -q 'hello, bexta' out && fail "joined flags -iI: a body came with HEAD"
expect_status 0 "joined value -oFILE" -ojoined.txt "$nginx/index.html"
grep -qx 'hello, bexta' joined.txt || fail "joined value -oFILE: file '$(cat joined.txt)'"
expect_status 0 "--output=FILE" --output=long.txt --piece=5 "$nginx/index.html"
grep -qx 'hello, bexta' long.txt || fail "--output=FILE: file '$(cat long.txt)'"
expect_status 0 "-- ends the options" -o dashed.txt -- "$nginx/index.html"
[ -s dashed.txt ] || fail "-- ends the options: nothing written"

expect_status 0 "--help" --help
for option in request user header data data-urlencode data-binary data-raw json upload-file get \
  user-agent proxy proxy-user noproxy cacert max-redirs max-time \
  output remote-name fail write-out retry retry-delay continue-at show-error location include \
  compressed head piece whole no-progress silent verbose connect-timeout read-timeout version help; do
  expect_out "--help" "--$option"
done
for text in http_proxy no_proxy 'SOFTWARE\\VESKAR' "library's order" 'Exit status' \
  '22  HTTP error with -f' 'there is no -k'; do
  expect_out "--help" "$text"
done
expect_status 0 "--version" --version
expect_out "--version" '^bexta-get [0-9]'
expect_out "--version" 'bexta library [0-9]'

# Usage errors and URLs that cannot be used: the status and one line saying
# what is wrong, nothing sent. Each line: status | pattern on standard error |
# arguments (evaluated; $page is a good URL).
page="$nginx/index.html"
status_cases usage << 'CASES'
2|unknown option --bogus|--bogus "$page"
2|unknown option -Z|-iZ "$page"
2|needs a value|"$page" -o
2|needs a value|"$page" --piece
2|takes no value|--include=yes "$page"
2|whole number from 1|--piece 0 "$page"
2|whole number from 0|--retry -1 "$page"
2|number of seconds|--read-timeout soon "$page"
2|number of seconds|--connect-timeout=-1 "$page"
2|number of seconds|--retry-delay x "$page"
2|cannot be used|-X 'NO SPACE' "$page"
2|cannot go with -d or HEAD|-T fields.txt -d a=1 "$page"
2|USER:PASSWORD|-u ann "$page"
2|cannot go with -I|-I -d a=1 "$page"
2|cannot go with -I|-X head -d a=1 "$page"
2|exclude each other|--whole --piece 10 "$page"
2|more -o and -O (2) than URLs (1)|-o a -O "$page"
2|-C takes '-'|-C 100 "$page"
2|cannot read data from missing.txt|-d @missing.txt "$page"
2|cannot read the -w format from missing.txt|-w @missing.txt "$page"
2|line break|-H $'X-A: 1\r\nX-B: 2' "$page"
2|line break|-H $'X-A: 1\nX-B: 2' "$page"
2|line break|-A $'agent\r\nX-B: 2' "$page"
2|only http:// proxies|-x socks5://127.0.0.1:1080 "$page"
2|only http:// proxies|-x https://127.0.0.1:3128 "$page"
2|of the proxy is out of range|-x 127.0.0.1:99999 "$page"
2|no URL given|-i
3|space|"http://127.0.0.1:1/a b"
3|control byte|$'http://127.0.0.1:1/a\tb'
3|no password|"http://ann@127.0.0.1:1/"
3|not closed by ']'|"http://[::1:8080/"
3|not closed by ']'|"http://[::1]x/"
3|'70000' of the URL is out of range|"http://127.0.0.1:70000/"
3|'0' of the URL is out of range|"http://127.0.0.1:0/"
1|not an http:// or https:// URL|"ftp://example.com/"
23|names no file|-O "$nginx/"
23|names no file|-O "$nginx/a/.."
CASES

# ---- -v ----
expect_status 0 "-v" -v -H 'X-From: v' "$nginx/index.html"
for line in "^\\* URL $nginx/index.html" '^\* method GET' "^\\* direct to 127.0.0.1:$BEXTA_NGINX_PORT" \
  '^> User-Agent: bexta-get/' '^> X-From: v' '^< HTTP/1.1 200 OK' '^< Content-Length: 13'; do
  expect_err "-v" "$line"
done
# After a redirect to another server the peer is that server, no proxy.
expect_status 0 "-v redirected" -v "$httpbin/redirect-to?url=$nginx/index.html"
expect_err "-v redirected" "^\\* direct to 127.0.0.1:$BEXTA_NGINX_PORT"
if [ -n "${BEXTA_PROXY_PORT:-}" ]; then
  expect_status 0 "proxy" -v -x "127.0.0.1:$BEXTA_PROXY_PORT" "$nginx/index.html?via=bexta-get"
  grep -q 'via=bexta-get' "$BEXTA_PROXY_LOG" || fail "proxy: not in the proxy's log"
  expect_err "proxy" "^\\* via proxy 127.0.0.1:$BEXTA_PROXY_PORT"
  expect_status 0 "no-proxy list" -v -x "127.0.0.1:$BEXTA_PROXY_PORT" --noproxy 0.0.1 \
    "$nginx/index.html"
  expect_err "no-proxy list" "^\\* direct to 127.0.0.1:$BEXTA_NGINX_PORT"
fi

# ---- the output file is left alone until the body starts ----
closed=$($python -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
echo keep > keep.txt
expect_status 7 "refused keeps the file" -o keep.txt "http://127.0.0.1:$closed/"
expect_status 22 "401 with -f keeps the file" -f -o keep.txt -u ann:nope "$httpbin/basic-auth/ann/secret"
grep -qx keep keep.txt || fail "the output file was touched before a body: '$(cat keep.txt)'"
expect_status 7 "no file opened for a failure" -o no-dir/x "http://127.0.0.1:$closed/"
expect_status 0 "empty body makes an empty file" -o empty.txt "$httpbin/bytes/0"
[ -f empty.txt ] && [ ! -s empty.txt ] || fail "empty body: no empty file"

# ---- write errors: status 23 with a message; a closed pipe ends quietly ----
expect_status 23 "file that cannot be opened" -o no-dir/x "$nginx/index.html"
expect_err "file that cannot be opened" 'cannot open no-dir/x'
one_line_err "file that cannot be opened"
if [ -w /dev/full ]; then
  get "$nginx/index.html" > /dev/full 2> err
  status=$?
  [ $status = 23 ] || fail "standard output to /dev/full: status $status ($(cat err))"
  expect_err "standard output to /dev/full" 'cannot write to standard output'
  expect_status 23 "-o /dev/full" -o /dev/full "$nginx/index.html"
  expect_err "-o /dev/full" 'cannot write to /dev/full'
  one_line_err "-o /dev/full"
fi
get --piece 1000 "$nginx/1m.bin" 2> err | head -c 100 > /dev/null
status=${PIPESTATUS[0]}
[ "$status" = 23 ] || fail "closed pipe: status $status, wanted 23"
[ -s err ] && fail "closed pipe: standard error not empty: $(cat err)"

# ---- failures: curl's status and the reason in one line ----
expect_status 7 "refused" "http://127.0.0.1:$closed/"
expect_err "refused" "connect to 127.0.0.1:$closed refused"
one_line_err "refused"
expect_status 6 "unresolvable" "http://no-such-host.invalid/"
expect_err "unresolvable" 'host no-such-host.invalid did not resolve'
if [ -n "${BEXTA_PROXY_PORT:-}" ]; then
  expect_status 7 "refused proxy" -x "127.0.0.1:$closed" "$nginx/index.html"
  expect_err "refused proxy" "connect to proxy 127.0.0.1:$closed refused"
fi
expect_status 0 "a connect time-out that is not reached" --connect-timeout 2.5 "$nginx/index.html"
expect_status 28 "no answer" --read-timeout 0.3 "$odd/never"
expect_err "no answer" 'timed out after 0.3 s waiting for data'
expect_status 28 "silence after the head" --read-timeout 0.2 "$odd/silent-body"
expect_err "silence after the head" 'timed out after 0.2 s waiting for data'
expect_status 28 "failure in the body" --read-timeout 0.3 --piece 100 -o partial.bin "$odd/stall"
expect_err "failure in the body" 'the 500 bytes received are kept in partial.bin'
one_line_err "failure in the body"
[ "$(wc -c < partial.bin)" = 500 ] || fail "failure in the body: partial.bin is not 500 bytes"

# A body shorter than its Content-Length fails, whole or in pieces, and the
# pieces written before stay; a body over 2 GiB in pieces is written whole.
# Pieces are handed out as they arrive, so the bytes before the close are
# kept whatever the piece size; read whole, nothing is.
expect_status 18 "short body" -o short.bin "$odd/short"
expect_err "short body" 'connection closed before the end of the body: 500 of 1000 bytes'
one_line_err "short body"
[ "$(wc -c < short.bin)" = 500 ] || fail "short body: short.bin is not 500 bytes"
rm -f short.bin
expect_status 18 "short body read whole" --whole -o short.bin "$odd/short"
expect_err "short body read whole" 'connection closed before the end of the body'
[ -e short.bin ] && fail "short body read whole: a file was made though no byte was kept"
expect_status 18 "short body in pieces" --piece 100 -o short.bin "$odd/short"
expect_err "short body in pieces" '500 of 1000 bytes kept'
grep -q 'are kept in' err && fail "short body in pieces: the bytes kept told twice: $(cat err)"
[ "$(wc -c < short.bin)" = 500 ] || fail "short body in pieces: short.bin is not 500 bytes"
big=$((2147483648 + 1000000))
count=$(get --piece 1048576 "$odd/big/$big" | wc -c)
[ "$count" = "$big" ] || fail "body over 2 GiB: $count bytes written, wanted $big"

# ---- the exit status of every library reason, curl's number for the cause ----
# Each line: status | reason's message on standard error | arguments. The
# reasons no loopback server can bring about (no memory, a send failure, a
# host routine, no TLS provider) are tied to their numbers by the table in
# exit_code.c, which the check below keeps complete.
status_cases reason << CASES
3|refused the URL|"http:///no-host"
6|did not resolve|"http://no-such-host.invalid/"
7|refused or unreachable|"http://127.0.0.1:$closed/"
28|timed out after 0.3 s|--connect-timeout 0.3 "http://127.0.0.1:$full_queue_port/"
28|timed out after 0.3 s waiting|--read-timeout 0.3 "$odd/never"
18|before the end of the body|"$odd/short"
8|malformed response head|"$odd/bad-head"
8|response head too large|"$odd/huge-head"
56|malformed chunked body|"$odd/bad-chunked"
1|redirect target refused|"$odd/to-ftp"
47|Maximum (20) redirects followed|"$odd/loop"
94|unsupported authentication challenge|"$odd/negotiate"
52|closed the connection before a response|"$odd/empty"
CASES
if [ -n "${BEXTA_TLS_PORT:-}" ]; then
  while IFS='|' read -r want pattern args; do
    eval "set -- $args"
    expect_status "$want" "TLS reason: $args" "$@"
    expect_err "TLS reason: $args" "$pattern"
  done << CASES
60|not trusted|"https://localhost:$BEXTA_TLS_UNTRUSTED_PORT/"
60|name|"https://localhost:$BEXTA_TLS_WRONG_NAME_PORT/"
60|expired|"https://localhost:$BEXTA_TLS_EXPIRED_PORT/"
35|handshake|"https://localhost:$BEXTA_TLS_PLAIN_HTTP_PORT/"
CASES
fi
if [ -n "${BEXTA_PROXY_PORT:-}" ]; then
  # tinyproxy opens no tunnel to a port it is not told of.
  expect_status 56 "tunnel refused" -x "127.0.0.1:$BEXTA_PROXY_PORT" "https://localhost:$closed/"
  expect_err "tunnel refused" 'tunnel'
fi
# Wine reports a reset in the body as the end of the stream: a short body.
if [ -z "$emulator" ]; then
  expect_status 56 "reason: a reset" "$odd/reset"
  expect_err "reason: a reset" 'receiving from'
fi
header=$here/../include/bexta.h
for reason in $(grep -oE '^ +X\([A-Z_0-9]+,' "$header" | sed -E 's/.*\(([A-Z_0-9]+),/\1/'); do
  [ "$reason" = NONE ] && continue
  grep -q "{BEXTA_E_$reason," "$here/../tools/bexta-get/exit_code.c" ||
    fail "exit statuses: BEXTA_E_$reason has no row in exit_code.c"
done

# A connect the system gives up on is a time-out (28), not a refusal. In a
# network of its own (root, Linux only) whose one link is down and with one
# retry of the handshake, the system gives up after about 3 s; without
# namespaces, or tun devices, this is skipped.
no_answer() {
  unshare -n sh -c '
    { ip link set lo up && ip tuntap add bexta0 mode tun &&
      ip addr add 10.200.0.1/24 dev bexta0 && ip link set bexta0 up &&
      sysctl -q -w net.ipv4.tcp_syn_retries=1; } > /dev/null 2>&1 || exit 77
    exec "$@"' sh "$tool" "$@"
}
if [ -z "$emulator" ]; then
  no_answer -w '%{exitcode}' "http://10.200.0.2/" > out 2> err
  got=$?
  if [ "$got" = 77 ]; then
    echo "check-bexta-get: no network namespace here: the system's connect time-out is not tried"
  else
    [ "$got" = 28 ] || fail "the system's connect time-out: exit status $got ($(cat err))"
    expect_err "the system's connect time-out" \
      '^bexta-get: connect to 10.200.0.2:80 timed out: the system gave up waiting for an answer$'
    [ "$(cat out)" = 28 ] || fail "the system's connect time-out: -w '$(cat out)'"
  fi
fi

# ---- -f: a status of 400 or more exits 22 and writes nothing ----
for status in 400 404 500; do
  rm -f failed.txt
  expect_status 22 "-f $status" -f -o failed.txt "$odd/status/$status"
  expect_err "-f $status" "^bexta-get: The requested URL returned error: $status\$"
  one_line_err "-f $status"
  [ -e failed.txt ] && fail "-f $status: the output file was made"
done
expect_status 0 "404 without -f" -o found.txt "$odd/status/404"
grep -qx 'status 404' found.txt || fail "404 without -f: body '$(cat found.txt)'"
expect_status 0 "-f below 400" -f "$odd/status/204"
get -fsS "$odd/status/503" > out 2> err
[ $? = 22 ] && [ ! -s out ] || fail "-fsS: status or output wrong ($(cat err))"

# ---- -w ----
expect_status 0 "-w" -o /dev/null \
  -w '%{http_code} %{size_download} %{content_type} %{exitcode} %{num_redirects}\n' \
  "$nginx/index.html"
[ "$(cat out)" = "200 13 text/html 0 0" ] || fail "-w: '$(cat out)'"
expect_status 0 "-w url and peer" -o /dev/null -w '%{url_effective}|%{remote_ip}|%{remote_port}' \
  "$nginx/index.html?x=1"
[ "$(cat out)" = "$nginx/index.html?x=1|127.0.0.1|$BEXTA_NGINX_PORT" ] ||
  fail "-w url and peer: '$(cat out)'"
expect_status 0 "-w escapes" -o /dev/null -w '%%{http_code}\t%{http_code}\\\n' "$nginx/index.html"
[ "$(cat out)" = "$(printf '%%{http_code}\t200\\')" ] || fail "-w escapes: '$(cat out)'"
expect_status 0 "-w time" -o /dev/null -w '%{time_total}' "$nginx/index.html"
grep -qE '^[0-9]+\.[0-9]{6}$' out || fail "-w time: '$(cat out)'"
expect_status 7 "-w after a failure" -w '%{http_code} %{exitcode} %{errormsg}' \
  "http://127.0.0.1:$closed/"
grep -q "^000 7 connect to 127.0.0.1:$closed refused" out || fail "-w after a failure: '$(cat out)'"
printf '%%{http_code}\\n' > format.txt
expect_status 0 "-w @FILE" -o /dev/null -w @format.txt "$odd/status/201"
[ "$(cat out)" = 201 ] || fail "-w @FILE: '$(cat out)'"
expect_status 0 "-w unknown variable" -o /dev/null -w 'a%{bogus}b' "$odd/status/200"
[ "$(cat out)" = ab ] || fail "-w unknown variable: '$(cat out)'"
expect_err "-w unknown variable" "unknown --write-out variable: 'bogus'"

# ---- --retry: time-outs, failed connections, 408, 429, 5xx ----
expect_status 0 "--retry after 503s" --retry 3 --retry-delay 0.05 "$odd/flaky/a/2"
[ "$(cat out)" = done ] || fail "--retry after 503s: body '$(cat out)'"
[ "$(grep -c 'retrying in 0.05 s' err)" = 2 ] || fail "--retry after 503s: messages '$(cat err)'"
expect_status 22 "--retry runs out" -f --retry 1 --retry-delay 0.05 "$odd/flaky/b/5"
expect_err "--retry runs out" '1 retry left'
expect_err "--retry runs out" 'returned error: 503$'
for status in 408 429; do
  expect_status 0 "--retry after a $status" --retry 1 --retry-delay 0.05 "$odd/status/$status"
  expect_err "--retry after a $status" "returned error: $status; retrying"
done
expect_status 7 "--retry of a refused connection" --retry 2 --retry-delay 0.05 \
  "http://127.0.0.1:$closed/"
[ "$(grep -c 'refused' err)" = 3 ] || fail "--retry of a refused connection: '$(cat err)'"
expect_status 0 "no --retry" "$odd/flaky/c/1"
[ "$(cat out)" = 'try again' ] || fail "no --retry: the 503's body was not written"
expect_status 22 "no retry of a 404" -f --retry 2 --retry-delay 0.05 "$odd/status/404"
grep -q retrying err && fail "no retry of a 404: retried: $(cat err)"
# Once body bytes are written, a retry would write them twice: not without -C -.
expect_status 18 "no retry after body bytes" --retry 2 --retry-delay 0.05 --piece 1000 \
  -o dropped.bin "$odd/drop/d/100000/30000"
grep -q retrying err && fail "no retry after body bytes: retried: $(cat err)"

# ---- -C -: resume from the size of the output file ----
head -c 100000 "$BEXTA_WWW_DIR/1m.bin" > whole.bin
head -c 40000 whole.bin > resumed.bin
expect_status 0 "-C - gets a 206" -C - -v -o resumed.bin "$odd/range/100000"
expect_err "-C - gets a 206" '> Range: bytes=40000-'
cmp -s resumed.bin whole.bin || fail "-C - gets a 206: file differs"
expect_status 0 "-C - of a complete file (416)" -C - -o resumed.bin "$odd/range/100000"
cmp -s resumed.bin whole.bin || fail "-C - of a complete file: file changed"
printf 'stale' > rewritten.bin
expect_status 0 "-C - gets a 200" -C - -o rewritten.bin "$odd/status/200"
grep -qx 'status 200' rewritten.bin || fail "-C - gets a 200: '$(cat rewritten.bin)'"
expect_status 0 "-C - of a new file" -C - -o fresh.bin "$odd/range/100000"
cmp -s fresh.bin whole.bin || fail "-C - of a new file: file differs"
expect_status 0 "--retry -C - through a drop" --retry 2 --retry-delay 0.05 --piece 1000 -C - \
  -o dropped2.bin "$odd/drop/e/100000/30000"
cmp -s dropped2.bin whole.bin || fail "--retry -C - through a drop: file differs"
expect_err "--retry -C - through a drop" 'retrying in'

# ---- -O, several URLs ----
mkdir -p remote && cd remote
expect_status 0 "-O" -O "$nginx/index.html?q=1"
grep -qx 'hello, bexta' index.html || fail "-O: index.html '$(cat index.html 2> /dev/null)'"
expect_status 0 "several URLs" -o one.txt -O "$odd/status/201" "$nginx/1m.bin" "$odd/status/202"
grep -qx 'status 201' one.txt || fail "several URLs: one.txt '$(cat one.txt)'"
cmp -s 1m.bin "$BEXTA_WWW_DIR/1m.bin" || fail "several URLs: 1m.bin differs"
[ "$(cat out)" = 'status 202' ] || fail "several URLs: standard output '$(cat out)'"
cd ..
expect_status 22 "several URLs: the first failure" -f -w '%{http_code},' "$odd/status/200" \
  "$odd/status/404" "http://127.0.0.1:$closed/" "$odd/status/201"
[ "$(cat out)" = "$(printf 'status 200\n200,404,000,status 201\n201,')" ] ||
  fail "several URLs: the first failure: '$(cat out)'"

# ---- --compressed: asked for, written decoded ----
expect_status 0 "--compressed gzip" --compressed "$httpbin/gzip"
expect_out "--compressed gzip" '"gzipped": *true'
expect_status 0 "--compressed deflate" --compressed "$httpbin/deflate"
expect_out "--compressed deflate" '"deflated": *true'
expect_status 0 "--compressed, a body sent plain" --compressed "$nginx/index.html"
grep -qx 'hello, bexta' out || fail "--compressed, a body sent plain: '$(cat out)'"
expect_status 0 "no --compressed" -H 'Accept-Encoding: gzip' "$odd/gzip/1000"
[ "$(head -c 2 out | od -An -tx1 | tr -d ' ')" = 1f8b ] || fail "no --compressed: not the gzip bytes"
expect_status 0 "--compressed of a slow body" --compressed -o gunzipped.bin "$odd/gzip/100000"
cmp -s gunzipped.bin "$BEXTA_WWW_DIR/100k.bin" || fail "--compressed of a slow body: differs"
expect_status 61 "a damaged compressed body" --compressed "$odd/bad-gzip"

# ---- proxy credentials: in -x or with -U, never shown, never to the server ----
if [ -n "${BEXTA_PROXY_AUTH_PORT:-}" ]; then
  auth_proxy=127.0.0.1:$BEXTA_PROXY_AUTH_PORT
  proxy_user=${BEXTA_PROXY_AUTH_USERINFO%%:*}
  proxy_password=${BEXTA_PROXY_AUTH_USERINFO#*:}
  expect_status 0 "credentials in -x" -v -x "http://$BEXTA_PROXY_AUTH_USERINFO@$auth_proxy" \
    "$nginx/index.html?proxy-auth=1"
  grep -qx 'hello, bexta' out || fail "credentials in -x: body '$(cat out)'"
  expect_err "credentials in -x" "^\\* proxy http://$proxy_user:\\*\\*\\*@$auth_proxy"
  grep -qF "$proxy_password" err && fail "credentials in -x: -v shows the password"
  expect_status 0 "-U" -v -x "$auth_proxy" -U "$BEXTA_PROXY_AUTH_USERINFO" "$nginx/index.html"
  grep -qF "$proxy_password" err && fail "-U: -v shows the password"
  expect_status 22 "wrong proxy credentials" -f -x "$auth_proxy" -U "$proxy_user:wrong" \
    "$nginx/index.html"
  # tinyproxy answers wrong credentials with a 401 of its own, missing ones
  # with a 407.
  expect_err "wrong proxy credentials" 'returned error: 40[17]'
  expect_status 22 "no proxy credentials" -f -x "$auth_proxy" "$nginx/index.html"
  expect_err "no proxy credentials" 'returned error: 407'
  grep -q 'proxy-auth=1' "$BEXTA_NGINX_LOG" || fail "credentials in -x: not at the server"
  grep -qi 'authorization' "$BEXTA_NGINX_LOG" && fail "proxy credentials reached the server"
fi
if [ -n "${BEXTA_SQUID_AUTH_PORT:-}" ]; then
  squid_proxy=127.0.0.1:$BEXTA_SQUID_AUTH_PORT
  expect_status 0 "squid: credentials in -x" -x "http://$BEXTA_SQUID_AUTH_USERINFO@$squid_proxy" \
    "$nginx/index.html"
  squid_user=${BEXTA_SQUID_AUTH_USERINFO%%:*}
  squid_password=$(printf '%b' "$(echo "${BEXTA_SQUID_AUTH_USERINFO#*:}" | sed 's/%/\\x/g')")
  expect_status 0 "squid: -U with ':' and '@'" -x "$squid_proxy" -U "$squid_user:$squid_password" \
    "$nginx/index.html"
  if [ -n "${BEXTA_TLS_PORT:-}" ]; then
    expect_status 0 "squid: a tunnel with credentials" -x "$squid_proxy" \
      -U "$squid_user:$squid_password" "https://localhost:$BEXTA_TLS_PORT/index.html"
    expect_status 56 "squid: a tunnel refused for its credentials" -x "$squid_proxy" \
      -U "$squid_user:wrong" "https://localhost:$BEXTA_TLS_PORT/index.html"
  fi
fi

# Several URLs to one server over one kept-alive connection: nginx logs the
# connection of each request.
if [ -n "${BEXTA_NGINX_CONN_LOG:-}" ]; then
  expect_status 0 "several URLs, one connection" -o /dev/null -o /dev/null -o /dev/null \
    "$nginx/index.html?one-connection=1" "$nginx/1m.bin?one-connection=2" \
    "$nginx/index.html?one-connection=3"
  connections=$(grep 'one-connection=' "$BEXTA_NGINX_CONN_LOG" | cut -d' ' -f1 | sort -u | wc -l)
  [ "$connections" = 1 ] || fail "several URLs, one connection: $connections connections"
  if [ -n "${BEXTA_TLS_PORT:-}" ]; then
    expect_status 0 "several URLs, one TLS connection" -o /dev/null -o /dev/null \
      "https://localhost:$BEXTA_TLS_PORT/index.html?one-tls=1" \
      "https://localhost:$BEXTA_TLS_PORT/index.html?one-tls=2"
    connections=$(grep 'one-tls=' "$BEXTA_NGINX_CONN_LOG" | cut -d' ' -f1 | sort -u | wc -l)
    [ "$connections" = 1 ] || fail "several URLs, one TLS connection: $connections connections"
  fi
fi

# -m limits the whole transfer, however the server trickles.
expect_status 28 "-m" -m 0.5 -o /dev/null "$odd/trickle/6000/0"
expect_err "-m" 'took longer than -m 0.5 s'
one_line_err "-m"
expect_status 28 "-m before the head" -m 0.3 "$odd/never"
expect_status 0 "-m not reached" -m 5 "$nginx/index.html"

# IPv6 literals, where nginx listens on [::1] too.
if [ "${BEXTA_NGINX_IPV6:-0}" = 1 ]; then
  expect_status 0 "IPv6" -w '\n%{remote_ip} %{remote_port}' "http://[::1]:$BEXTA_NGINX_PORT/index.html"
  [ "$(cat out)" = "$(printf 'hello, bexta\n\n::1 %s' "$BEXTA_NGINX_PORT")" ] || fail "IPv6: '$(cat out)'"
fi

# ---- proxies: '*' sends every host direct ----
http_proxy="127.0.0.1:$closed" expect_status 0 "--noproxy '*'" --noproxy '*' "$nginx/index.html"
http_proxy="127.0.0.1:$closed" expect_status 7 "without --noproxy '*'" "$nginx/index.html"
expect_err "without --noproxy '*'" "proxy 127.0.0.1:$closed"

# ---- the body on a terminal: no bar over it, no binary bytes into it ----
if [ -z "$emulator" ]; then
  $python "$here/pty-run.py" 80 --both -- "$tool" "$odd/binary" > drawn-binary \
    2> drawn-binary.status
  grep -q 'status 23' drawn-binary.status ||
    fail "binary body on a terminal: $(cat drawn-binary.status)"
  grep -q 'Binary output can mess up your terminal' drawn-binary ||
    fail "binary body on a terminal: message '$(cat drawn-binary)'"
  grep -aq $'\001binary' drawn-binary && fail "binary body on a terminal: the body was written"
  $python "$here/pty-run.py" 80 --both -- "$tool" -o - "$odd/binary" > drawn-binary \
    2> drawn-binary.status
  grep -q 'status 0' drawn-binary.status || fail "-o - with a binary body: $(cat drawn-binary.status)"
  $python "$here/pty-run.py" 80 --both -- "$tool" --piece 4096 "$odd/drip/100000" \
    > drawn-body 2> drawn-body.status
  grep -aqE 'B/s|B in ' drawn-body && fail "the bar was drawn into a terminal body"
fi

# ---- the progress bar, drawn on a pseudo-terminal of a given width ----
# Every line fits the width (no wrap), a clock-driven redraw at most ten and
# at least two times a second, the first bytes shown within half a second, a
# stall shown as a falling rate with the time going on, and a closing line;
# nothing at all with --no-progress or -s.
check_drawing() {  # check_drawing WIDTH KIND FILE: KIND known | unknown | failed | stall
  $python - "$@" << 'PY'
import re, sys
width, kind, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
drawn = open(path, "rb").read().decode()
status = open(path + ".status").read().split()
seconds = float(status[3])
frames = [x for x in drawn.split("\n")[0].split("\r") if x.strip()]
lines = [x for x in re.split(r"[\r\n]", drawn) if x.strip()]
problems = []
if status[1] != ("28" if kind == "failed" else "0"): problems.append("exit status " + status[1])
if not frames: problems.append("nothing drawn")
problems += ["line of %d columns: %r" % (len(x), x) for x in lines if len(x) > width - 1]
bars, last = frames[:-1], frames[-1] if frames else ""
if kind == "failed":
    if not re.match(r"^failed after \d+ B( of [\d.]+ \w+)? in [\d.]+ s *$", last):
        problems.append("closing line of a failure %r" % last)
elif not re.match(r"^[\d.]+ (B|KiB|MiB) in [\d.]+ s, [\d.]+ (B|KiB|MiB|GiB)/s *$", last):
    problems.append("closing line %r" % last)
if len(bars) > 10 * seconds + 2 or len(bars) < 2 * seconds - 2:
    problems.append("%d redraws in %.2f s" % (len(bars), seconds))
for x in bars:
    if not re.search(r"\d+(\.\d)? (B|KiB|MiB)( of [\d.]+ \w+| decoded \([\d.]+ \w+ encoded\))?"
                     r"\s+([\d.]+ (B|KiB|MiB)|--)/s", x):
        problems.append("bar without size and rate: %r" % x)
    if kind in ("known", "stall") and not re.match(r"^ *\d+%", x):
        problems.append("bar without percentage: %r" % x)
    if kind in ("known", "stall") and width >= 100 and not re.search(r"\[#*\.*\].*ETA [\d:-]+", x):
        problems.append("wide bar without bar or ETA: %r" % x)
    if kind == "unknown" and ("%" in x or not re.search(r"\d+:\d\d elapsed [|/\\-]", x)):
        problems.append("bar without elapsed time and activity mark: %r" % x)
if kind == "stall":
    # Redraws come every 0.2 s: the second one is within half a second.
    if len(bars) < 2 or not re.search(r"[1-9]\d* B of", bars[1]):
        problems.append("no bytes shown within half a second: %r" % bars[:2])
    if not any(re.search(r"\s0 B/s", x) for x in bars):
        problems.append("a stall never showed 0 B/s")
for p in problems: print("progress at %d columns: %s" % (width, p))
sys.exit(1 if problems else 0)
PY
}
if [ -z "$emulator" ]; then
  for width in 40 100 200; do
    $python "$here/pty-run.py" "$width" --stdout drip.bin -- "$tool" --piece 4096 \
      "$odd/drip/1048576" > "drawn-$width" 2> "drawn-$width.status"
    cmp -s drip.bin "$BEXTA_WWW_DIR/1m.bin" || fail "progress at $width columns: body differs"
    check_drawing "$width" known "drawn-$width" >&2 || fail "progress at $width columns"
    # 100 bytes every 50 ms, and four seconds of silence halfway.
    $python "$here/pty-run.py" "$width" -- "$tool" "$odd/trickle/6000/4" \
      > "stall-$width" 2> "stall-$width.status"
    check_drawing "$width" stall "stall-$width" >&2 || fail "progress of a stall at $width columns"
  done
  # A chunked body comes in pieces as it arrives, its length unknown.
  $python "$here/pty-run.py" 80 -- "$tool" --piece 4096 "$odd/chunked/300000" > drawn-chunked \
    2> drawn-chunked.status
  check_drawing 80 unknown drawn-chunked >&2 || fail "progress of a chunked body"
  $python "$here/pty-run.py" 80 --stdout unsized.bin -- "$tool" --piece 4096 \
    "$odd/unsized/300000" > drawn-unsized 2> drawn-unsized.status
  check_drawing 80 unknown drawn-unsized >&2 || fail "progress of a body without a length"
  [ "$(wc -c < unsized.bin)" = 300000 ] || fail "body without a length: size differs"
  # A compressed body: the decoded bytes counted, the length said to be encoded.
  $python "$here/pty-run.py" 100 -- "$tool" --compressed "$odd/gzip/300000" > drawn-gzip \
    2> drawn-gzip.status
  check_drawing 100 unknown drawn-gzip >&2 || fail "progress of a compressed body"
  grep -q 'KiB decoded ([0-9.]* [KM]*i*B encoded)' drawn-gzip ||
    fail "progress of a compressed body: no decoded and encoded sizes"
  $python "$here/pty-run.py" 80 -- "$tool" --piece 100 --read-timeout 1 "$odd/stall" \
    > drawn-failed 2> drawn-failed.status
  check_drawing 80 failed drawn-failed >&2 || fail "progress of a failure"
  for quiet in --no-progress -s; do
    $python "$here/pty-run.py" 80 -- "$tool" $quiet --piece 4096 "$odd/drip/100000" \
      > "drawn$quiet" 2> /dev/null
    [ -s "drawn$quiet" ] && fail "progress with $quiet: '$(cat "drawn$quiet")'"
  done
fi

if [ -n "${BEXTA_TLS_PORT:-}" ]; then
  expect_status 0 "page over TLS" "https://localhost:$BEXTA_TLS_PORT/index.html"
  grep -qx 'hello, bexta' out || fail "page over TLS: body was '$(cat out)'"
  expect_status 60 "untrusted certificate" "https://localhost:$BEXTA_TLS_UNTRUSTED_PORT/"
  grep -q 'not trusted' err || fail "untrusted certificate: message '$(cat err)'"
  if [ -z "$emulator" ]; then
    # --cacert is the one trust file: the system's store lacks the test CA.
    cp "$SSL_CERT_FILE" test-ca.pem
    SSL_CERT_FILE= expect_status 0 "--cacert" --cacert test-ca.pem \
      "https://localhost:$BEXTA_TLS_PORT/index.html"
    expect_status 60 "--cacert without the CA" --cacert /etc/ssl/certs/ca-certificates.crt \
      "https://localhost:$BEXTA_TLS_PORT/index.html"
  else
    expect_status 2 "--cacert on Windows" --cacert test-ca.pem "https://localhost:$BEXTA_TLS_PORT/"
    expect_err "--cacert on Windows" 'Windows certificate store'
  fi
fi

[ $failures = 0 ] && echo "check-bexta-get: all checks passed"
exit $((failures > 0))
