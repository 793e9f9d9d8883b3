#!/usr/bin/env bash
# check_program_image.sh PROGRAM.exe ICON.ico: the program is a 64-bit GUI image that
# imports no DLL beyond the system's and the partner libraries, and carries icon
# group 107 (the given icon) and the manifest.
set -euo pipefail
exe=$1 icon=$2
fail() { echo "$exe: $*" >&2; exit 1; }

headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'file format pei-x86-64' <<<"$headers" || fail "not a 64-bit image"
grep -qE '^Subsystem\s+00000002' <<<"$headers" || fail "not a GUI program"

imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
allowed='^(kernel32|user32|gdi32|advapi32|ole32|msvcrt|d3d11|dxgi|d3d9|d3dcompiler_47|vantrel|vantrelutils)\.dll$|^api-ms-win-'
while read -r dll; do
  [ -z "$dll" ] || grep -qE "$allowed" <<<"$dll" || fail "imports $dll, which a bare Windows lacks"
done <<<"$imports"

resources=$(wrestool -l "$exe")
grep -qE -- '--type=14 --name=107 ' <<<"$resources" || fail "no icon group 107"
# wrestool rebuilds the whole icon file from the group and its images; icotool reads
# a PNG image only from a file it can seek in.
extracted=$(mktemp)
trap 'rm -f "$extracted"' EXIT
wrestool -x -t 14 -n 107 "$exe" >"$extracted"
got=$(icotool -l "$extracted" 2>/dev/null | sed 's/--index=[0-9]* //' | sort)
want=$(icotool -l "$icon" | sed 's/--index=[0-9]* //' | sort)
[ "$got" = "$want" ] || fail "icon 107 differs from $icon: $got"

manifest=$(wrestool -x --raw --type=24 --name=1 "$exe")
grep -q 'level="asInvoker"' <<<"$manifest" || fail "manifest lacks asInvoker"
grep -q 'uiAccess="false"' <<<"$manifest" || fail "manifest allows UI access"
grep -q '<dpiAware[^>]*>true</dpiAware>' <<<"$manifest" || fail "manifest is not DPI-aware"
echo "$exe: 64-bit GUI, system imports only, icon 107 and manifest present"
