#!/usr/bin/env bash
# Builds both programs and starts them under Wine. On a display they run until you
# close their windows; headless (no DISPLAY) they run on Xvfb for a few seconds and
# leave screenshots in build/screenshots/.
set -euo pipefail
headless=
[ -n "${DISPLAY:-}" ] || headless=1
source "$(dirname "$0")/environment.sh"

ensure_packages
build_tree mingw --target sender-test receiver-test
ensure_display
ensure_wine_prefix

bin=$repo/build/mingw/bin
cd "$bin"
# Each program reads its media from the working folder.
"$repo/scripts/wine-run" sender-test.exe >"$log_dir/sender-test.log" 2>&1 &
sender=$!
"$repo/scripts/wine-run" receiver-test.exe >"$log_dir/receiver-test.log" 2>&1 &
receiver=$!

# Without a window manager both windows open at the same place: set them side by side.
if id=$(find_window "Vantrel RECEIVER test 64bit"); then
  xdotool windowmove "$id" 360 0 >/dev/null 2>&1 || true
fi

if [ -z "$headless" ]; then
  echo "sender-test and receiver-test are running on $DISPLAY; close their windows to end the demo."
  wait "$sender" "$receiver" || true
  exit 0
fi

shots=$repo/build/screenshots
mkdir -p "$shots"
# Under Wine the sender draws about once a second (it never gets a shared texture).
sleep 5
"$repo/scripts/window-shot.sh" "Vantrel SENDER test 64bit" "$shots/sender.png"
"$repo/scripts/window-shot.sh" "Vantrel RECEIVER test 64bit" "$shots/receiver.png"
import -window root -crop 1000x500+0+0 "$shots/both.png"

result=0
for program in sender receiver; do
  status=0
  close_program "$program-test.exe" "${!program}" 15 || status=$?
  echo "$program-test exited with $status"
  [ "$status" -eq 0 ] || result=1
done
echo "Screenshots: $shots/sender.png, $shots/receiver.png and both side by side in $shots/both.png"
exit "$result"
