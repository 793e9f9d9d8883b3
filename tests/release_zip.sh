#!/usr/bin/env bash
# release_zip.sh CPACK CPACK_CONFIG VERSION_PROBE VERSION BUILD_ID RELAY [BITNESS]: makes the
# release zip of the tree's bitness (64, the default, or 32) and checks it as a Windows
# user gets it: unpacked into a fresh folder whose path has
# spaces and non-ASCII letters, it holds exactly the listed files, every image
# carries its version resource, with the build id as its product version, and imports
# only what the zip or Windows provides,
# and each program started from there shows its picture and exits with 0 when closed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/environment.sh"
cpack=$1 config=$2 probe=$3 version=$4 build_id=$5 relay=$6 bitness=${7:-64}
release=vantrel-test-programs-$version-$(program_name "$bitness" releaseTag)
# A 64-bit zip holds PE32+ images only, a 32-bit one PE32 images only.
image_format=pei-x86-64
[ "$bitness" = 64 ] || image_format=pei-i386
product="Vantrel test programs"
company="The Vantrel test programs authors"

# Everything the zip holds, as NAME|FILE DESCRIPTION (empty for files without a
# version resource). A new file of the release is one more line here.
release_files=(
  "sender-test.exe|Vantrel sender test program, $bitness-bit"
  "receiver-test.exe|Vantrel receiver test program, $bitness-bit"
  "Vantrel.dll|Vantrel partner library (stand-in), $bitness-bit"
  "VantrelUtils.dll|Vantrel Direct3D 9Ex interop library (stand-in), $bitness-bit"
  "vantrel-check.exe|Vantrel installation checker, $bitness-bit"
  "Tutorial02.fx|"
  "Tutorial07.fx|"
  "seafloor.dds|"
  "README.txt|"
  "LICENSE.txt|"
  "CHANGELOG.txt|"
  "THIRD-PARTY-NOTICES.txt|"
)
# DLLs every Windows has, in either bitness.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|msvcrt|version|d3d11|dxgi|d3d9|d3dcompiler_47)\.dll$|^api-ms-win-'

# Wine turns the folder's name into UTF-16 through the locale.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
program=
cleanup() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/checks.sh"

"$cpack" --config "$config" -B "$work/cpack" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
zip=$work/cpack/$release.zip
[ -f "$zip" ] || { echo "cpack made no $release.zip:"; ls "$work/cpack"; exit 1; }

# What the zip holds: one top folder, the listed files, nothing else.
listed=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip" |
  grep -v '/$' | sort)
expected_names=$(for entry in "${release_files[@]}"; do echo "${entry%%|*}"; done)
expected=$(sed "s|^|$release/|" <<<"$expected_names" | sort)
if [ "$listed" != "$expected" ]; then
  fail "the zip does not hold exactly the listed files:"
  diff <(echo "$expected") <(echo "$listed") | sed -n 's/^</  missing:/p; s/^>/  extra:/p' || true
fi

unpacked="$work/Prüfung für Ümlaute – 测试 folder"
mkdir -p "$unpacked"
python3 -m zipfile -e "$zip" "$unpacked"
folder=$unpacked/$release
windows_folder="Z:${folder//\//\\}"
# Older Notepads show a file with bare LF line ends as one long line.
for text in README.txt LICENSE.txt CHANGELOG.txt THIRD-PARTY-NOTICES.txt; do
  grep -qv $'\r$' "$folder/$text" && fail "$text has lines without CRLF ends"
done

for entry in "${release_files[@]}"; do
  name=${entry%%|*} description=${entry#*|}
  file=$folder/$name
  case "$name" in
    *.exe | *.dll) ;;
    *) continue ;;
  esac

  # Imports: each one in the zip or part of Windows.
  headers=$(x86_64-w64-mingw32-objdump -p -h "$file")
  grep -q "file format $image_format\$" <<<"$headers" ||
    fail "$name is not a $image_format image: $(sed -n 's/^.*file format //p' <<<"$headers" | head -n 1)"
  while read -r dll; do
    [ -n "$dll" ] || continue
    grep -qiE "$system_dlls" <<<"$dll" && continue
    grep -qixF "$dll" <<<"$expected_names" && continue
    fail "$name imports $dll, which neither the zip nor Windows has"
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
  grep -q ' \.debug_' <<<"$headers" && fail "$name carries debug sections; they belong in the symbols zip"

  # The version resource, read back through the calls Explorer uses.
  if ! read_back=$(cd "$folder" && "$here/../scripts/wine-run" "$probe" "$windows_folder\\$name" 2>&1); then
    fail "$name: $read_back"
    continue
  fi
  type=dll
  [[ "$name" != *.exe ]] || type=app
  for pair in "FixedFileVersion|$version.0" "FileType|$type" "ProductName|$product" "ProductVersion|$build_id" \
    "FileVersion|$version" "FileDescription|$description" "OriginalFilename|$name" "CompanyName|$company" \
    "LegalCopyright|Copyright (C) 2026 $company. MIT License."; do
    got=$(tr -d '\r' <<<"$read_back" | sed -n "s/^.*|${pair%%|*}|//p")
    [ "$got" = "${pair#*|}" ] || fail "$name: ${pair%%|*} is '$got', not '${pair#*|}'"
  done
  echo "$name: version $version, build $build_id, \"$description\", imports only the zip's files and Windows'"
done

# The checker, from the unpacked folder, passes on the stand-ins beside it.
if checked=$("$here/../scripts/wine-run" "$windows_folder\\vantrel-check.exe" 2>&1); then
  echo "vantrel-check.exe: every required check passes on the zip's libraries"
else
  fail "vantrel-check.exe on the zip's libraries: $checked"
fi

# The sender, started from the unpacked folder: its own on-screen check.
"$here/sender_on_screen.sh" "$folder" "$relay" "$bitness" || fail "sender-test from the unpacked zip"

# The receiver: the clear colour around the cube, and the cube's sand-coloured
# faces from seafloor.dds (no partner shares anything here).
near() { [ $(((${1} - ${2}) * (${1} - ${2}))) -le $((${3} * ${3})) ]; }
receiver_looks_right() {
  read -r -a corner < <(python3 "$here/pixel_at.py" "$1" 5 5)
  near "${corner[0]}" 0 2 && near "${corner[1]}" 32 2 && near "${corner[2]}" 77 2 || return 1
  # Whatever way the cube has turned, its middle column crosses it here.
  while read -r -a pixel; do
    [ "${pixel[0]}" -ge 150 ] && [ "${pixel[0]}" -gt $((pixel[2] + 40)) ] && return 0
  done < <(python3 "$here/pixel_at.py" "$1" 320 300 320 320 320 340 320 360 320 380 330 400 310 400)
  return 1
}
# Through the relay: its line is the program's own exit code (see exit_code_relay.cpp).
(cd "$folder" && exec "$here/../scripts/wine-run" "$relay" "$windows_folder\\receiver-test.exe") \
  >"$work/receiver.log" 2>&1 &
program=$!
shot=$work/receiver.png
seen=
title=$(program_name "$bitness" receiverWindowTitle)
if "$here/../scripts/window-shot.sh" "$title" "$shot" 60; then
  for _ in $(seq 1 30); do
    receiver_looks_right "$shot" && { seen=1; break; }
    sleep 1
    "$here/../scripts/window-shot.sh" "$title" "$shot" 5 || break
  done
fi
size=$(identify -format '%w %h' "$shot" 2>/dev/null || echo none)
[ "$size" = "640 480" ] || fail "the receiver's window picture is $size, not 640 480"
if [ -n "$seen" ]; then
  echo "receiver-test: clear colour ${corner[*]} around the cube, sea floor on its faces"
else
  fail "receiver-test does not show the sea-floor cube over its clear colour (corner ${corner[*]:-none})"
fi
status=0
close_program receiver-test.exe "$program" 30 || status=$?
program=
relayed=$(tr -d '\r' <"$work/receiver.log" | sed -n 's/^exit code \([0-9]*\)$/\1/p')
[ -z "$relayed" ] || status=$relayed
[ "$status" -eq 0 ] || fail "receiver-test exited with $status"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed for $release.zip"; exit 1; }
echo "$release.zip: exactly the ${#release_files[@]} listed files; unpacked into '$unpacked', both programs ran"
