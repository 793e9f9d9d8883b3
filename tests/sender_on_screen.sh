#!/usr/bin/env bash
# sender_on_screen.sh BIN RELAY [BITNESS]: sender-test (of BITNESS 64 or 32, default
# 64) shows the amber triangle over its blue background on the display, under its
# title, and exits with 0 when asked to close. RELAY is the built exit-code-relay.exe,
# whose line gives the program's own exit code.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/environment.sh"
bin=$1 relay=$2
title=$(program_name "${3:-64}" senderWindowTitle)
work=$(mktemp -d)
cd "$bin"
"$here/../scripts/wine-run" "$relay" "Z:${PWD//\//\\}\\sender-test.exe" >"$work/sender.log" 2>&1 &
sender=$!
cleanup() {
  kill "$sender" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

near() { [ $(( ($1 - $2) * ($1 - $2) )) -le $(( $3 * $3 )) ]; }
within() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }
# Triangle centre, background corner, and just below the triangle. The background
# starts at about (0, 32, 77) and climbs by a fraction of a step each frame.
looks_right() {
  read -r -a centre < <(python3 "$here/pixel_at.py" "$1" 160 120)
  read -r -a corner < <(python3 "$here/pixel_at.py" "$1" 5 5)
  read -r -a edge < <(python3 "$here/pixel_at.py" "$1" 160 185)
  near "${centre[0]}" 255 3 && near "${centre[1]}" 191 3 && near "${centre[2]}" 26 3 &&
    within "${corner[0]}" 0 15 && within "${corner[1]}" 31 46 && within "${corner[2]}" 76 91 &&
    [ "${edge[*]}" = "${corner[*]}" ]
}

# Without a shared texture the sender draws about one frame a second; on a busy
# machine the first one can take a while.
"$here/../scripts/window-shot.sh" "$title" "$work/shot.png" 30
for _ in $(seq 1 30); do
  looks_right "$work/shot.png" && break
  sleep 1
  "$here/../scripts/window-shot.sh" "$title" "$work/shot.png" 5
done
size=$(identify -format '%w %h' "$work/shot.png")
[ "$size" = "320 240" ] || { echo "window picture is $size, not 320 240"; exit 1; }
echo "triangle centre ${centre[*]}, background ${corner[*]} (starts near 0 32 77), below the triangle ${edge[*]}"
looks_right "$work/shot.png" || { echo "the window does not show the amber triangle over the clear colour"; exit 1; }

status=0
close_program sender-test.exe "$sender" 30 || status=$?
relayed=$(tr -d '\r' <"$work/sender.log" | sed -n 's/^exit code \([0-9]*\)$/\1/p')
[ -z "$relayed" ] || status=$relayed
[ "$status" -eq 0 ] || { echo "sender-test exited with $status"; exit 1; }
echo "sender-test drew its picture and closed with 0"
