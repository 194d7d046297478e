#!/usr/bin/env bash
# usage: check_library.sh LIBRARY HEADER-FOLDER
#
# Fails when the library exports a name that the headers do not declare, lacks a function that they
# mark for export, or needs more than its two dependencies and the language runtimes.
set -euo pipefail
export LC_ALL=C
readonly library=$1 headers=$2

# The C functions, and the classes whose members are exported.
exported() {
  readelf --dyn-syms --wide --demangle "$library" |
    awk '$5 ~ /GLOBAL|WEAK|UNIQUE/ && $7 != "UND" { $1 = $2 = $3 = $4 = $5 = $6 = $7 = ""; print }' |
    sed -E 's/^ *(.* (for|to) )?Tonmerk::(Zun|Speech::Utils)::(\w+).*/\4/; s/^ *//' | sort -u
}

# declared PATTERN: the names that follow ZUN_EXPORT in the way that PATTERN describes.
declared() { cat "$headers"/*.h | tr '\n' ' ' | grep -oP "$1" | sort -u; }
readonly FUNCTION='(?<!class |struct |define )ZUN_EXPORT [\w *]*?\K\w+(?=\()'
readonly CLASS='(class|struct) ZUN_EXPORT \K\w+'

needed() { readelf --dynamic "$library" | grep -oP 'NEEDED.*\[\K[^.]+'; }

status=0
# complain TEXT NAMES
complain() {
  [[ -z $2 ]] || { printf '%s\n%s\n' "$1" "$2" && status=1; }
}

complain "Exported but not declared:" "$(comm -23 <(exported) <(declared "$FUNCTION|$CLASS"))"
complain "Declared but not exported:" "$(comm -13 <(exported) <(declared "$FUNCTION"))"
complain "Unexpected dependencies:" \
  "$(needed | grep -vxE 'lib(jsoncpp|kissfft-float|stdc\+\+|gcc_s|m|c)|ld-linux.*' || true)"
exit $status
