#!/usr/bin/env bash
# sender_on_screen.sh BIN: sender-test shows the amber triangle over its blue
# background on the display, and exits with 0 when asked to close.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
work=$(mktemp -d)
cd "$bin"
"$here/../scripts/wine-run" sender-test.exe >"$work/sender.log" 2>&1 &
sender=$!
cleanup() {
  kill "$sender" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$here/../scripts/window-shot.sh" "Vantrel SENDER test 64bit" "$work/first.png" 30
# Without a shared texture the sender draws about one frame a second.
sleep 2
"$here/../scripts/window-shot.sh" "Vantrel SENDER test 64bit" "$work/later.png" 5
size=$(identify -format '%w %h' "$work/later.png")
[ "$size" = "320 240" ] || { echo "window picture is $size, not 320 240"; exit 1; }

# Centre and the lower corners of the triangle, then the background at the corners.
read -r -a centre < <(python3 "$here/pixel_at.py" "$work/later.png" 160 120)
read -r -a corner < <(python3 "$here/pixel_at.py" "$work/later.png" 5 5)
read -r -a edge < <(python3 "$here/pixel_at.py" "$work/later.png" 160 185)
echo "triangle centre ${centre[*]}, background ${corner[*]}, below the triangle ${edge[*]}"
near() { [ $(( ($1 - $2) * ($1 - $2) )) -le $(( $3 * $3 )) ]; }
near "${centre[0]}" 255 3 && near "${centre[1]}" 191 3 && near "${centre[2]}" 26 3 ||
  { echo "the triangle is not amber"; exit 1; }
# The background starts at about (0, 32, 77) and climbs slowly from there.
near "${corner[0]}" 1 3 && near "${corner[1]}" 33 3 && near "${corner[2]}" 78 3 ||
  { echo "the background is not the clear colour"; exit 1; }
[ "${edge[*]}" = "${corner[*]}" ] || { echo "below the triangle is not background"; exit 1; }

"$here/../scripts/wine-run" taskkill /im sender-test.exe >/dev/null 2>&1 || true
for _ in $(seq 1 100); do
  kill -0 "$sender" 2>/dev/null || break
  sleep 0.1
done
status=0
kill -0 "$sender" 2>/dev/null && { echo "sender-test did not close"; exit 1; }
wait "$sender" || status=$?
[ "$status" -eq 0 ] || { echo "sender-test exited with $status"; exit 1; }
echo "sender-test drew its picture and closed with 0"
