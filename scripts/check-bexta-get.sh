#!/usr/bin/env bash
# Runs bexta-get against the servers of with-interop-servers.sh and a loopback
# server of odd behaviours (odd-http-server.py, started here): the command
# line, the URL checks, headers and form data, the output file and write
# errors, failures with their one-line messages and exit statuses, and (on
# Linux) the progress bar drawn on a pseudo-terminal.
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
expect_err() {  # expect_err DESCRIPTION PATTERN: standard error holds PATTERN
  grep -q -- "$2" err || fail "$1: standard error '$(cat err)' lacks '$2'"
}
expect_out() {  # expect_out DESCRIPTION PATTERN
  grep -q -- "$2" out || fail "$1: output '$(head -c 300 out)' lacks '$2'"
}
one_line_err() {
  [ "$(wc -l < err)" = 1 ] || fail "$1: wanted one line on standard error, got '$(cat err)'"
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

expect_status 0 "form POST" -d city=Oslo -d 'sum=1+1' "$httpbin/post"
expect_out "form POST" '"city":"Oslo"'

printf 'city=Oslo\n\nexpr=a=b\r\n  \nlast=1' > fields.txt
expect_status 0 "form fields from a file" -d @fields.txt -d extra=2 "$httpbin/post"
for field in '"city":"Oslo"' '"expr":"a=b"' '"last":"1"' '"extra":"2"'; do
  expect_out "form fields from a file" "$field"
done
grep -q '"":' out && fail "form fields from a file: a blank line became a field"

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
expect_status 3 "wrong password" -u ann:nope "$httpbin/basic-auth/ann/secret"
expect_err "wrong password" 'authentication required'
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
for option in request user header data user-agent proxy noproxy output include head piece \
  whole no-progress silent verbose connect-timeout read-timeout version help; do
  expect_out "--help" "--$option"
done
for text in http_proxy no_proxy 'SOFTWARE\\VESKAR' "library's order" 'Exit status' \
  '4  the output could not be written'; do
  expect_out "--help" "$text"
done
expect_status 0 "--version" --version
expect_out "--version" '^bexta-get [0-9]'
expect_out "--version" 'bexta library [0-9]'

# Usage errors: status 1 and one line saying what is wrong. Each line:
# pattern on standard error | arguments (evaluated; $page is a good URL).
page="$nginx/index.html"
while IFS='|' read -r pattern args; do
  eval "set -- $args"
  expect_status 1 "usage: $args" "$@"
  expect_err "usage: $args" "$pattern"
  one_line_err "usage: $args"
done << 'CASES'
unknown option --bogus|--bogus "$page"
unknown option -Z|-iZ "$page"
needs a value|"$page" -o
needs a value|"$page" --piece
takes no value|--include=yes "$page"
positive number|--piece 0 "$page"
number of seconds|--read-timeout soon "$page"
number of seconds|--connect-timeout=-1 "$page"
supported: GET, HEAD, POST|-X FETCH "$page"
USER:PASSWORD|-u ann "$page"
cannot go with -I|-I -d a=1 "$page"
cannot go with -I|-X head -d a=1 "$page"
exclude each other|--whole --piece 10 "$page"
one URL only|-- -i "$page"
cannot read form fields from missing.txt|-d @missing.txt "$page"
space|"http://127.0.0.1:1/a b"
control byte|$'http://127.0.0.1:1/a\tb'
no password|"http://ann@127.0.0.1:1/"
not supported|"http://[::1]:8080/"
'70000' of the URL is out of range|"http://127.0.0.1:70000/"
'0' of the URL is out of range|"http://127.0.0.1:0/"
of the proxy is out of range|-x 127.0.0.1:99999 "$page"
not an http:// or https:// URL|"ftp://example.com/"
no URL given|-i
CASES

# ---- -v ----
expect_status 0 "-v" -v -H 'X-From: v' "$nginx/index.html"
for line in "^\\* URL $nginx/index.html" '^\* method GET' '^\* direct' \
  '^> User-Agent: bexta-get/' '^> X-From: v' '^< HTTP/1.1 200 OK' '^< Content-Length: 13'; do
  expect_err "-v" "$line"
done
if [ -n "${BEXTA_PROXY_PORT:-}" ]; then
  expect_status 0 "proxy" -v -x "127.0.0.1:$BEXTA_PROXY_PORT" "$nginx/index.html?via=bexta-get"
  grep -q 'via=bexta-get' "$BEXTA_PROXY_LOG" || fail "proxy: not in the proxy's log"
  expect_err "proxy" "^\\* proxy 127.0.0.1:$BEXTA_PROXY_PORT (from -x)"
  expect_status 0 "no-proxy list" -v -x "127.0.0.1:$BEXTA_PROXY_PORT" --noproxy 0.0.1 \
    "$nginx/index.html"
  expect_err "no-proxy list" '^\* direct (--noproxy covers 127.0.0.1)'
fi

# ---- the output file is left alone until the body starts ----
closed=$($python -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
echo keep > keep.txt
expect_status 2 "refused keeps the file" -o keep.txt "http://127.0.0.1:$closed/"
expect_status 3 "401 keeps the file" -o keep.txt -u ann:nope "$httpbin/basic-auth/ann/secret"
grep -qx keep keep.txt || fail "the output file was touched before a body: '$(cat keep.txt)'"
expect_status 2 "no file opened for a failure" -o no-dir/x "http://127.0.0.1:$closed/"
expect_status 0 "empty body makes an empty file" -o empty.txt "$httpbin/bytes/0"
[ -f empty.txt ] && [ ! -s empty.txt ] || fail "empty body: no empty file"

# ---- write errors: status 4 with a message; a closed pipe ends quietly ----
expect_status 4 "file that cannot be opened" -o no-dir/x "$nginx/index.html"
expect_err "file that cannot be opened" 'cannot open no-dir/x'
one_line_err "file that cannot be opened"
if [ -w /dev/full ]; then
  get "$nginx/index.html" > /dev/full 2> err
  status=$?
  [ $status = 4 ] || fail "standard output to /dev/full: status $status ($(cat err))"
  expect_err "standard output to /dev/full" 'cannot write to standard output'
  expect_status 4 "-o /dev/full" -o /dev/full "$nginx/index.html"
  expect_err "-o /dev/full" 'cannot write to /dev/full'
  one_line_err "-o /dev/full"
fi
get --piece 1000 "$nginx/1m.bin" 2> err | head -c 100 > /dev/null
status=${PIPESTATUS[0]}
[ "$status" = 4 ] || fail "closed pipe: status $status, wanted 4"
[ -s err ] && fail "closed pipe: standard error not empty: $(cat err)"

# ---- failures: status 2 and the reason in one line ----
expect_status 2 "refused" "http://127.0.0.1:$closed/"
expect_err "refused" "connect to 127.0.0.1:$closed refused"
one_line_err "refused"
expect_status 2 "unresolvable" "http://no-such-host.invalid/"
expect_err "unresolvable" 'host no-such-host.invalid did not resolve'
if [ -n "${BEXTA_PROXY_PORT:-}" ]; then
  expect_status 2 "refused proxy" -x "127.0.0.1:$closed" "$nginx/index.html"
  expect_err "refused proxy" "connect to proxy 127.0.0.1:$closed refused"
fi
expect_status 0 "a connect time-out that is not reached" --connect-timeout 2.5 "$nginx/index.html"
expect_status 2 "no answer" --read-timeout 0.3 "$odd/never"
expect_err "no answer" 'timed out after 0.3 s waiting for data'
expect_status 2 "silence after the head" --read-timeout 0.2 "$odd/silent-body"
expect_err "silence after the head" 'timed out after 0.2 s waiting for data'
expect_status 2 "failure in the body" --read-timeout 0.3 --piece 100 -o partial.bin "$odd/stall"
expect_err "failure in the body" 'the 500 bytes received are kept in partial.bin'
one_line_err "failure in the body"
[ "$(wc -c < partial.bin)" = 500 ] || fail "failure in the body: partial.bin is not 500 bytes"

# A body shorter than its Content-Length fails, whole or in pieces, and the
# pieces written before stay; a body over 2 GiB in pieces is written whole.
expect_status 2 "short body" -o short.bin "$odd/short"
expect_err "short body" 'connection closed before the end of the body: 0 of 1000 bytes'
one_line_err "short body"
[ -e short.bin ] && fail "short body: a file was made though no byte was kept"
expect_status 2 "short body read whole" --whole "$odd/short"
expect_err "short body read whole" 'connection closed before the end of the body'
expect_status 2 "short body in pieces" --piece 100 -o short.bin "$odd/short"
expect_err "short body in pieces" '500 of 1000 bytes kept'
grep -q 'are kept in' err && fail "short body in pieces: the bytes kept told twice: $(cat err)"
[ "$(wc -c < short.bin)" = 500 ] || fail "short body in pieces: short.bin is not 500 bytes"
big=$((2147483648 + 1000000))
count=$(get --piece 1048576 "$odd/big/$big" | wc -c)
[ "$count" = "$big" ] || fail "body over 2 GiB: $count bytes written, wanted $big"

# ---- the progress bar, drawn on a pseudo-terminal of a given width ----
# Every line fits the width (no wrap), at most ten redraws a second, and a
# closing line; nothing at all with --no-progress or -s.
check_drawing() {  # check_drawing WIDTH KIND FILE: KIND known | unknown | narrow (fit only)
  $python - "$@" << 'PY'
import re, sys
width, kind, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
drawn = open(path, "rb").read().decode()
status = open(path + ".status").read().split()
seconds = float(status[3])
lines = [x for x in re.split(r"[\r\n]", drawn) if x.strip()]
problems = []
if status[1] != "0": problems.append("exit status " + status[1])
if not lines: problems.append("nothing drawn")
problems += ["line of %d columns: %r" % (len(x), x) for x in lines if len(x) > width - 1]
bars, last = lines[:-1], lines[-1] if lines else ""
if kind == "narrow": bars, last = [], "0 B in 0.0 s, 0 B/s"
if not re.match(r"^[\d.]+ (B|KiB|MiB) in [\d.]+ s, [\d.]+ (B|KiB|MiB|GiB)/s *$", last):
    problems.append("closing line %r" % last)
if drawn.count("\r") - drawn.count("\n") > 10 * seconds + 3:
    problems.append("%d redraws in %.2f s" % (drawn.count("\r"), seconds))
for x in bars:
    if not re.search(r"(KiB|MiB)( of [\d.]+ MiB)?\s+([\d.]+ (B|KiB|MiB)|--)/s", x):
        problems.append("bar without size and rate: %r" % x)
    if kind == "known" and not re.match(r"^ *\d+%", x):
        problems.append("bar without percentage: %r" % x)
    if kind == "known" and width >= 100 and not re.search(r"\[#*\.*\].*ETA [\d:-]+", x):
        problems.append("wide bar without bar or ETA: %r" % x)
    if kind == "unknown" and "%" in x:
        problems.append("percentage without a length: %r" % x)
for p in problems: print("progress at %d columns: %s" % (width, p))
sys.exit(1 if problems else 0)
PY
}
if [ -z "$emulator" ]; then
  for width in 16 50 80 120; do
    kind=known
    [ "$width" -lt 40 ] && kind=narrow
    $python "$here/pty-run.py" "$width" --stdout drip.bin -- "$tool" --piece 4096 \
      "$odd/drip/1048576" > "drawn-$width" 2> "drawn-$width.status"
    cmp -s drip.bin "$BEXTA_WWW_DIR/1m.bin" || fail "progress at $width columns: body differs"
    check_drawing "$width" "$kind" "drawn-$width" >&2 || fail "progress at $width columns"
  done
  # A chunked body comes in pieces as it arrives, its length unknown.
  $python "$here/pty-run.py" 80 -- "$tool" --piece 4096 "$odd/chunked/300000" > drawn-chunked \
    2> drawn-chunked.status
  check_drawing 80 unknown drawn-chunked >&2 || fail "progress of a chunked body"
  $python "$here/pty-run.py" 80 --stdout unsized.bin -- "$tool" --piece 4096 \
    "$odd/unsized/300000" > drawn-unsized 2> drawn-unsized.status
  check_drawing 80 unknown drawn-unsized >&2 || fail "progress of a body without a length"
  [ "$(wc -c < unsized.bin)" = 300000 ] || fail "body without a length: size differs"
  for quiet in --no-progress -s; do
    $python "$here/pty-run.py" 80 -- "$tool" $quiet --piece 4096 "$odd/drip/100000" \
      > "drawn$quiet" 2> /dev/null
    [ -s "drawn$quiet" ] && fail "progress with $quiet: '$(cat "drawn$quiet")'"
  done
fi

if [ -n "${BEXTA_TLS_PORT:-}" ]; then
  expect_status 0 "page over TLS" "https://localhost:$BEXTA_TLS_PORT/index.html"
  grep -qx 'hello, bexta' out || fail "page over TLS: body was '$(cat out)'"
  expect_status 2 "untrusted certificate" "https://localhost:$BEXTA_TLS_UNTRUSTED_PORT/"
  grep -q 'not trusted' err || fail "untrusted certificate: message '$(cat err)'"
fi

[ $failures = 0 ] && echo "check-bexta-get: all checks passed"
exit $((failures > 0))
