#!/usr/bin/env bash
# Checks the shipped library's interface at the binary level: it exports
# exactly the names listed in bexta.def and nothing else, and (for the DLL)
# imports only from the Windows system DLLs a host can count on.
#
#   check-exports.sh elf <libbexta.so> <bexta.def> [nm]
#   check-exports.sh pe  <BEXTA.DLL>   <bexta.def> [objdump]
set -euo pipefail

kind=${1:?kind: elf or pe}
lib=${2:?library path}
def=${3:?path of bexta.def}
tool=${4:-}

# The only DLLs BEXTA.DLL may import from (compared without letter case).
allowed_imports="kernel32.dll wsock32.dll advapi32.dll msvcrt.dll"

fail=0
problem() {
  echo "check-exports: $*" >&2
  fail=1
}

# The export names of the .def file, one a line, sorted.
expected=$(awk '/^[[:space:]]*EXPORTS/ { on = 1; next }
                on && NF { print $1 }' "$def" | sort)
[ -n "$expected" ] || { echo "check-exports: no names in $def" >&2; exit 2; }
[ -f "$lib" ] || { echo "check-exports: $lib not found" >&2; exit 2; }

compare_names() {
  local actual=$1 missing extra dups
  missing=$(comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"))
  extra=$(comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"))
  dups=$(uniq -d <<<"$actual")
  [ -z "$missing" ] || problem "missing exports:" $missing
  [ -z "$extra" ] || problem "unexpected exports:" $extra
  [ -z "$dups" ] || problem "exported more than once:" $dups
}

imports=""
case $kind in
  elf)
    nm=${tool:-nm}
    # POSIX format: "name type [value size]". Every defined dynamic symbol
    # counts, whatever its kind: _init, _fini or version nodes would show here.
    listing=$("$nm" -D --defined-only -P "$lib")
    compare_names "$(awk '{ print $1 }' <<<"$listing" | sort)"
    not_code=$(awk '$2 != "T" { print $1 "(" $2 ")" }' <<<"$listing")
    [ -z "$not_code" ] || problem "exports that are not functions in .text:" $not_code
    ;;
  pe)
    objdump=${tool:-i686-w64-mingw32-objdump}
    listing=$("$objdump" -p "$lib")
    # The name table: "[Ordinal/Name Pointer] Table" then "[   n] name" lines.
    names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                 on && /^[[:space:]]*$/ { on = 0 }
                 on && /^[[:space:]]*\[/ {
                   sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print
                 }' <<<"$listing" | sort)
    compare_names "$names"
    # Undecorated: no leading underscore, no @N stdcall suffix.
    decorated=$(grep -E '^_|@' <<<"$names" || true)
    [ -z "$decorated" ] || problem "decorated export names:" $decorated
    dll_name=$(awk '/^Name[[:space:]]/ { print $NF }' <<<"$listing" | head -n 1)
    [ "$dll_name" = "BEXTA.DLL" ] || problem "export table names the DLL '$dll_name', not BEXTA.DLL"
    imports=$(awk '/DLL Name:/ { print tolower($NF) }' <<<"$listing" | sort -u)
    [ -n "$imports" ] || problem "no import table found"
    for dll in $imports; do
      case " $allowed_imports " in
        *" $dll "*) ;;
        *) problem "imports from $dll (allowed: $allowed_imports)" ;;
      esac
    done
    ;;
  *)
    echo "check-exports: unknown kind '$kind' (elf or pe)" >&2
    exit 2
    ;;
esac

if [ $fail = 0 ]; then
  summary="the $(wc -l <<<"$expected") listed exports and no others"
  [ -z "$imports" ] || summary="$summary; imports from $(echo $imports)"
  echo "check-exports: $(basename "$lib"): $summary"
fi
exit $fail
