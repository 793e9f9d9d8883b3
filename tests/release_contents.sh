#!/usr/bin/env bash
# release_contents.sh CPACK CPACK_CONFIG VERSION BITNESS MAP_DIR BIN BUILD_ID: makes the tree's two
# release zips and reads what they hold as a Windows user and a debugger would:
#   - every image is, byte for byte, the one in BIN that the tree's tests ran;
#   - the symbols zip has a PDB for every image, which the image names without a
#     folder, with the GUID and age the PDB carries, and which holds the image's
#     entry function and its lines;
#   - every image is large-address-aware when 32-bit, ASLR and DEP capable, has the
#     stack protector linked in, is built for Control Flow Guard (GUARD_CF and a load
#     configuration with its function table and check pointers), every program carries
#     the manifest and an icon with a 256-pixel image;
#   - LICENSE.txt and CHANGELOG.txt (CRLF) and THIRD-PARTY-NOTICES.txt are there, and the
#     notices name every runtime library each image's link map shows linked into it,
#     and only those, with the licences in full and no path of the build machine;
#   - the checker's --version and README.txt name the build id;
#   - README.txt names this bitness's windows, partners and folders and none of the
#     other's, says nothing of Wine, and lists the checks the zip's checker lists.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/environment.sh"
cpack=$1 config=$2 version=$3 bitness=$4 map_dir=$5 bin=$6 build_id=$7
release=vantrel-test-programs-$version-$(program_name "$bitness" releaseTag)
llvm=/usr/lib/llvm-19/bin
other=32
[ "$bitness" = 64 ] || other=64

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/checks.sh"

"$cpack" --config "$config" -B "$work/cpack" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
# Both zips hold one folder of the same name, so that unpacked into one place the
# PDBs land beside their images; here they are kept apart.
for zip in "$release" "$release-symbols"; do
  [ -f "$work/cpack/$zip.zip" ] || { echo "cpack made no $zip.zip:"; ls "$work/cpack"; exit 1; }
  python3 -m zipfile -e "$work/cpack/$zip.zip" "$work/$zip"
done
folder=$work/$release/$release
symbols=$work/$release-symbols/$release

# image | the function its PDB must hold | the source file of that function
images=(
  "sender-test.exe|wWinMain|sender/sender_main.cpp"
  "receiver-test.exe|wWinMain|receiver/receiver_main.cpp"
  "vantrel-check.exe|main|checker/main.cpp"
  "Vantrel.dll|CreateVantrelPartner|standins/vantrel/vantrel_exports.cpp"
  "VantrelUtils.dll|InitDX9Ex|standins/vantrel_utils/vantrel_utils_exports.cpp"
)

# The symbols zip: one PDB per image, its note and the licence, nothing else.
expected=$(for entry in "${images[@]}"; do name=${entry%%|*}; echo "${name%.*}.pdb"; done
  echo README-symbols.txt
  echo LICENSE.txt
  echo CHANGELOG.txt)
listed=$(cd "$symbols" && find . -type f | sed 's|^\./||')
[ "$(sort <<<"$listed")" = "$(sort <<<"$expected")" ] ||
  fail "the symbols zip holds $(tr '\n' ' ' <<<"$listed"), not $(tr '\n' ' ' <<<"$expected")"

# guid_of_image IMAGE: the PDB GUID of IMAGE's CodeView record, as the PDB writes it.
guid_of_image() {
  "$llvm/llvm-readobj" --coff-debug-directory "$1" | sed -n 's/^ *PDBGUID: \({.*}\)$/\1/p' | head -n 1
}

for entry in "${images[@]}"; do
  IFS='|' read -r name entry_function source <<<"$entry"
  failures_before=$failures
  image=$folder/$name
  pdb=$symbols/${name%.*}.pdb
  [ -f "$image" ] || { fail "the zip has no $name"; continue; }
  [ -f "$pdb" ] || { fail "the symbols zip has no ${name%.*}.pdb"; continue; }
  cmp -s "$image" "$bin/$name" || fail "$name in the zip differs from $bin/$name, which the tests ran"
  cmp -s "$pdb" "$bin/${name%.*}.pdb" || fail "${name%.*}.pdb in the symbols zip differs from the one the link wrote"

  record=$("$llvm/llvm-readobj" --coff-debug-directory "$image")
  named=$(sed -n 's/^ *PDBFileName: //p' <<<"$record")
  [ "$named" = "${name%.*}.pdb" ] || fail "$name names its PDB '$named', not '${name%.*}.pdb' without a folder"
  summary=$("$llvm/llvm-pdbutil" dump --summary "$pdb")
  pdb_guid=$(sed -n 's/^ *GUID: //p' <<<"$summary")
  image_guid=$(guid_of_image "$image")
  [ -n "$image_guid" ] && [ "$image_guid" = "$pdb_guid" ] ||
    fail "$name carries PDB GUID '$image_guid', ${name%.*}.pdb has '$pdb_guid'"
  pdb_age=$(sed -n 's/^ *Age: //p' <<<"$summary")
  image_age=$(sed -n 's/^ *PDBAge: //p' <<<"$record")
  [ "$image_age" = "$pdb_age" ] || fail "$name carries PDB age '$image_age', ${name%.*}.pdb has '$pdb_age'"
  # Dumps go to files: grep -q ending a pipe early would fail it under pipefail.
  "$llvm/llvm-pdbutil" dump --globals "$pdb" >"$work/globals.txt"
  grep -q "S_PROCREF .* \`$entry_function\`\$" "$work/globals.txt" ||
    fail "${name%.*}.pdb has no function $entry_function"
  # The entry function's source file, named under C:\vantrel whatever folder the tree
  # was built in, with a line table under it.
  "$llvm/llvm-pdbutil" dump --l "$pdb" >"$work/lines.txt"
  grep -A1 -F "C:\\vantrel\\${source//\//\\} (" "$work/lines.txt" >"$work/source-lines.txt" || true
  grep -q 'line/addr entries = [1-9]' "$work/source-lines.txt" ||
    fail "${name%.*}.pdb has no lines of $source"

  # Image hygiene, from the PE headers.
  headers=$(x86_64-w64-mingw32-objdump -p "$image")
  for flag in DYNAMIC_BASE NX_COMPAT; do
    grep -qE "^\s+$flag\$" <<<"$headers" || fail "$name lacks $flag"
  done
  if [ "$bitness" = 32 ]; then
    grep -q '^	large address aware$' <<<"$headers" || fail "$name is not large-address-aware"
  else
    grep -qE '^\s+HIGH_ENTROPY_VA$' <<<"$headers" || fail "$name lacks HIGH_ENTROPY_VA"
  fi

  # Control Flow Guard: Windows checks indirect calls against the image's table of
  # functions only when the image says so and its load configuration holds the table,
  # the flags and the check pointer it replaces (x64: the dispatch pointer as well).
  grep -qE '^\s+GUARD_CF$' <<<"$headers" || fail "$name lacks GUARD_CF"
  guard=$("$llvm/llvm-readobj" --coff-load-config "$image")
  guard_field() { sed -n "s/^  $1: //p" <<<"$guard"; }
  size=$(guard_field Size)
  [ "$size" = "$([ "$bitness" = 64 ] && echo 0xC0 || echo 0x78)" ] ||
    fail "$name: its load configuration is ${size:+$size bytes, not the size of the guard layout}${size:-missing}"
  [ "$(guard_field GuardCFFunctionCount)" -gt 0 ] 2>/dev/null ||
    fail "$name: no functions in its guard table ('$(guard_field GuardCFFunctionCount)')"
  for flag in CF_INSTRUMENTED CF_FUNCTION_TABLE_PRESENT; do
    grep -qE "^    $flag " <<<"$guard" || fail "$name: its guard flags lack $flag"
  done
  pointers="GuardCFCheckFunction"
  [ "$bitness" = 32 ] || pointers+=" GuardCFCheckDispatch"
  for pointer in $pointers; do
    [[ "$(guard_field "$pointer")" =~ ^0x[1-9A-F] ]] || fail "$name: no $pointer in its load configuration"
  done

  # -fstack-protector-strong: the canary's check, from libssp, is linked in.
  grep -qE ' libssp:ssp\.o$' "$map_dir/$name.map" 2>/dev/null ||
    fail "$name has no stack protector: its link map shows no libssp:ssp.o"

  if [[ "$name" != *.exe ]]; then
    [ "$failures" -gt "$failures_before" ] || echo "$name: ${name%.*}.pdb matches, $entry_function and its lines in it"
    continue
  fi
  manifest=$(wrestool -x --raw --type=24 --name=1 "$image" 2>/dev/null || true)
  grep -q 'level="asInvoker"' <<<"$manifest" || fail "$name: the manifest lacks asInvoker"
  grep -q 'uiAccess="false"' <<<"$manifest" || fail "$name: the manifest allows UI access"
  grep -q '<dpiAware[^>]*>true</dpiAware>' <<<"$manifest" || fail "$name: the manifest is not DPI-aware"
  # Windows 7, 8, 8.1, and 10 and 11.
  for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
    1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    grep -qi "<supportedOS Id=\"{$os}\"/>" <<<"$manifest" || fail "$name: the manifest lacks supportedOS {$os}"
  done
  # icotool reads a PNG image only from a file it can seek in.
  wrestool -x -t 14 -n 107 "$image" >"$work/icon.ico" 2>/dev/null || true
  sizes=$(icotool -l "$work/icon.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\) .*/\1/p' | sort -nu | tr '\n' ' ')
  [ "$sizes" = "16 32 48 256 " ] || fail "$name: icon 107 has sizes '$sizes', not 16 32 48 256"
  [ "$failures" -gt "$failures_before" ] ||
    echo "$name: ${name%.*}.pdb matches, $entry_function and its lines in it; manifest, icon sizes $sizes"
done

# The notices: every runtime library in each image's link map has its part named on
# that image's line, and its notice in the file.
for file in LICENSE.txt CHANGELOG.txt THIRD-PARTY-NOTICES.txt; do
  [ -s "$folder/$file" ] || fail "the zip has no $file"
  grep -qv $'\r$' "$folder/$file" 2>/dev/null && fail "$file has lines without CRLF ends"
done
grep -q 'MIT License' "$folder/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"
[ "$(tr -d '\r' <"$folder/LICENSE.txt")" = "$(cat "$here/../LICENSE")" ] || fail "LICENSE.txt is not the repository's LICENSE"
[ "$(tr -d '\r' <"$folder/CHANGELOG.txt")" = "$(cat "$here/../CHANGELOG.md")" ] ||
  fail "CHANGELOG.txt is not the repository's CHANGELOG.md"
notices=$(tr -d '\r' <"$folder/THIRD-PARTY-NOTICES.txt" 2>/dev/null || true)
# The licences in full, and nothing a Windows user cannot use: no path of the build
# machine, no package's list of files, no library no image links.
for text in 'GNU GENERAL PUBLIC LICENSE' 'Version 3, 29 June 2007' 'END OF TERMS AND CONDITIONS' \
  'GCC RUNTIME LIBRARY EXCEPTION' 'Version 3.1, 31 March 2009' 'Licence ZPL-2.1:' \
  'Redistributions in source code must retain the accompanying'; do
  grep -qF "$text" <<<"$notices" || fail "THIRD-PARTY-NOTICES.txt lacks '$text'"
done
for text in /usr/ 'Files:' libgfortran libgnat libobjc libgo libquadmath; do
  grep -qwF -- "$text" <<<"$notices" && fail "THIRD-PARTY-NOTICES.txt says '$text': $(grep -m1 -wF -- "$text" <<<"$notices")"
done
grep -qE '[A-Za-z0-9_]\.(h|idl)\b' <<<"$notices" &&
  fail "THIRD-PARTY-NOTICES.txt names header files: $(grep -m1 -E '[A-Za-z0-9_]\.(h|idl)\b' <<<"$notices")"

# Section headings are the lines underlined with dashes.
headings=$(awk 'previous != "" && /^-+$/ { print previous } { previous = $0 }' <<<"$notices")
grep -qx 'winpthreads' <<<"$headings" || fail "THIRD-PARTY-NOTICES.txt has no winpthreads section"
for entry in "${images[@]}"; do
  name=${entry%%|*}
  map=$map_dir/$name.map
  [ -f "$map" ] || { fail "no link map $map"; continue; }
  line=$(grep -m1 "^$name " <<<"$notices" || true)
  [ -n "$line" ] || { fail "THIRD-PARTY-NOTICES.txt does not say what $name holds"; continue; }
  # library:object in the map's last column, the object alone for start-up files.
  while read -r library part; do
    if grep -qF " $library:" "$map"; then
      grep -qF "$part" <<<"${line#"$name"}" || fail "$name links $library, but its notices line lacks $part: $line"
      grep -qF "$part" <<<"$headings" || fail "THIRD-PARTY-NOTICES.txt has no section for $part ($library)"
    fi
  done <<'EOF'
libwinpthread winpthreads
libpthread winpthreads
libgcc libgcc
libgcc_eh libgcc
libstdc++ libstdc++
libssp libssp
libmingw32 mingw-w64 runtime
libmingwex mingw-w64 runtime
EOF
  if grep -qE ' crt2u?\.o$| dllcrt2\.o$' "$map"; then
    grep -qF "mingw-w64 runtime" <<<"$line" || fail "$name starts with mingw-w64's start-up code, not named: $line"
  fi
done

# A part on an image's line must come from its link map.
for entry in "${images[@]}"; do
  name=${entry%%|*}
  line=$(grep -m1 "^$name " <<<"$notices" || true)
  for pair in "libwinpthread:|libpthread:|winpthreads" "libstdc++:|libstdc++" "libssp:|libssp"; do
    part=${pair##*|} libraries=${pair%|*}
    grep -qF "$part" <<<"${line#"$name"}" && ! grep -qE " (${libraries//+/\\+})" "$map_dir/$name.map" 2>/dev/null &&
      fail "$name's notices line names $part, which its link map does not show: $line"
  done
done

# A runtime source file's notice is there exactly when some image links its object
# (mingw-w64 names them LIB_a-STEM.o): OBJECTS (a regular expression);HOLDER.
while IFS=';' read -r objects holder; do
  linked=
  grep -qE "_l?a-($objects)\.o\$" "$map_dir"/*.map && linked=1
  if [ -n "$linked" ] && ! grep -qF "$holder" <<<"$notices"; then
    fail "an image links $objects, but THIRD-PARTY-NOTICES.txt lacks '$holder'"
  elif [ -z "$linked" ] && grep -qF "$holder" <<<"$notices"; then
    fail "THIRD-PARTY-NOTICES.txt names '$holder', whose code ($objects) no image links"
  fi
done <<'EOF'
getopt;2000 The NetBSD Foundation, Inc.
strtok_r;1988, 1993 The Regents of the University of California
s_erf|sf_erf|e_fmodf?|e_powf?|e_remainderf?;1993 Sun Microsystems, Inc.
qnan|strtodnrp;2004, 2005 David M. Gay
dll_math;1992, 1993 The Regents of the University of California
EOF

# The build id, as the checker prints it and README.txt names it.
printed=$("$here/../scripts/wine-run" "Z:${folder//\//\\}\\vantrel-check.exe" --version </dev/null | tr -d '\r' || true)
[ "$printed" = "vantrel-check $build_id" ] || fail "vantrel-check.exe --version prints '$printed', not 'vantrel-check $build_id'"
[[ "$build_id" =~ ^$version\+([0-9a-f]{12}(\.modified)?|no-git)$ ]] || fail "the build id '$build_id' names no commit"
grep -qF "build $build_id" "$folder/README.txt" || fail "README.txt does not name build $build_id"
grep -qF "$build_id" "$symbols/README-symbols.txt" || fail "README-symbols.txt does not name build $build_id"

# README.txt: this bitness's names and folders, none of the other's, no Wine.
readme=$(tr -d '\r' <"$folder/README.txt")
own_names=("Vantrel SENDER test ${bitness}bit" "Vantrel RECEIVER test ${bitness}bit" "Vantrel sender test $bitness BIT"
  "for $bitness-bit Windows")
other_names=("Vantrel SENDER test ${other}bit" "Vantrel RECEIVER test ${other}bit" "Vantrel sender test $other BIT"
  "WINEDEBUG" "Wine")
if [ "$bitness" = 32 ]; then
  own_names+=('C:\Program Files (x86)\Vantrel')
  other_names+=('C:\Program Files\Vantrel')
else
  own_names+=('C:\Program Files\Vantrel')
  other_names+=('C:\Program Files (x86)')
fi
for text in "${own_names[@]}"; do
  grep -qF "$text" <<<"$readme" || fail "README.txt does not say '$text'"
done
for text in "${other_names[@]}"; do
  grep -qwF "$text" <<<"$readme" && fail "README.txt says '$text': $(grep -m1 -wF "$text" <<<"$readme")"
done
# The checks it lists are the ones the zip's checker lists, and its count theirs. Both
# wrap a long summary; a check is its line and the indented lines under it.
checks_of() {
  python3 -c '
import re, sys
checks = []
for line in sys.stdin.read().splitlines():
    if re.match(r"^[a-z0-9-]+ +(required|expected)  ", line):
        checks.append(line.split(None, 2))
    elif checks and line.startswith(" ") and line.strip():
        checks[-1][2] += " " + line.strip()
    elif checks:
        break
for check in checks:
    print(" | ".join(check))
'
}
listing=$("$here/../scripts/wine-run" "Z:${folder//\//\\}\\vantrel-check.exe" --list </dev/null | tr -d '\r' | checks_of) ||
  fail "vantrel-check.exe --list failed"
listed_in_readme=$(sed -n '/--list names each check/,$p' <<<"$readme" | sed -n 's/^    //p' | checks_of)
[ -n "$listing" ] && [ "$listed_in_readme" = "$listing" ] || {
  fail "README.txt lists other checks than vantrel-check.exe --list:"
  diff <(echo "$listing") <(echo "$listed_in_readme") | sed 's/^/  /' || true
}
count=$(grep -c . <<<"$listing" || true)
grep -q "It runs $count checks" <<<"$readme" || fail "README.txt does not say the checker runs $count checks"
grep -q "\[1/$count\] " <<<"$readme" || fail "README.txt's progress lines do not count $count checks"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed for $release.zip and its symbols"; exit 1; }
echo "$release.zip and $release-symbols.zip: PDBs, images, notices and README.txt as a Windows user needs them"
