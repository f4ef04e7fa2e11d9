#!/usr/bin/env bash
# Checks that the interface is described wherever a host looks for it: every
# export of bexta.def is declared in the public header and named on the
# README's interface page, every option, information type and option value
# of the header is named on that page, and every reason code has its row,
# number and name, in the README's table of reasons.
#
#   check-interface-page.sh <bexta.def> <bexta.h> <README.md>
set -euo pipefail

def=${1:?path of bexta.def}
header=${2:?path of bexta.h}
readme=${3:?path of README.md}

fail=0
problem() {
  echo "check-interface-page: $*" >&2
  fail=1
}

page=$(awk '/^## The interface in a page/ { on = 1; next }
            /^## / { on = 0 }
            on' "$readme")
[ -n "$page" ] || { echo "check-interface-page: no interface page in $readme" >&2; exit 2; }

exports=$(awk '/^[[:space:]]*EXPORTS/ { on = 1; next }
               on && NF { print $1 }' "$def")
[ -n "$exports" ] || { echo "check-interface-page: no names in $def" >&2; exit 2; }
for name in $exports; do
  grep -q "BEXTA_CALL $name(" "$header" || problem "$name is exported but not declared in the header"
  grep -q "$name" <<<"$page" || problem "$name is not on the interface page"
done

# The page may name a constant in full or, after its group, by its ending
# ("BEXTA_INFO_STATUS / _VERSION").
constants=$(grep -oE '^#define BEXTA_(OPT|INFO|REDIRECTS)_[A-Z_]+' "$header" | awk '{ print $2 }')
for name in $constants; do
  ending=_${name#BEXTA_*_}
  grep -qE "$name|(^|[^A-Z])$ending\\b" <<<"$page" || problem "$name is not on the interface page"
done

reasons=$(sed -nE 's/^  X\(([A-Z_]+), ([0-9]+),.*/\2 \1/p' "$header")
[ -n "$reasons" ] || { echo "check-interface-page: no reason codes in $header" >&2; exit 2; }
while read -r number name; do
  grep -qF "| $number \`BEXTA_E_$name\` |" "$readme" || problem "reason $number $name has no row"
done <<<"$reasons"

[ $fail = 0 ] && echo "check-interface-page: $(wc -w <<<"$exports") exports, \
$(wc -w <<<"$constants") constants and $(wc -l <<<"$reasons") reasons described"
exit $fail
