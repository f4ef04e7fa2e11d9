#!/usr/bin/env bash
# The manual page of bexta-get renders without a warning from man, and names
# every long option that bexta-get --help lists.
# usage: check-manual.sh BEXTA_GET_1 BEXTA_GET
set -uo pipefail
page=$1
tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
MANWIDTH=80 man --warnings -l "$page" > "$work/page.txt" 2> "$work/warnings"
status=$?
if [ $status != 0 ] || [ -s "$work/warnings" ]; then
  echo "check-manual: man -l gave status $status: $(cat "$work/warnings")" >&2
  failures=1
fi
"$tool" --help | grep -oE -- '^ +(-[A-Za-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+' | sort -u \
  > "$work/options"
while read -r option; do
  [ "$option" = "--" ] && continue
  grep -q -- "$option" "$work/page.txt" || {
    echo "check-manual: the manual page does not describe $option" >&2
    failures=1
  }
done < "$work/options"
[ $failures = 0 ] && echo "check-manual: the manual page renders and covers every option"
exit $failures
