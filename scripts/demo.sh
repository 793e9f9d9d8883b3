#!/usr/bin/env bash
# Builds both programs and starts them under Wine. On a display they run until you
# close their windows; headless (no DISPLAY) they run on Xvfb for a few seconds and
# leave screenshots in build/screenshots/.
set -euo pipefail
headless=
[ -n "${DISPLAY:-}" ] || headless=1
source "$(dirname "$0")/environment.sh"

ensure_packages
cd "$repo"
cmake --preset mingw >"$log_dir/configure-mingw.log" 2>&1 || { cat "$log_dir/configure-mingw.log"; exit 1; }
cmake --build --preset mingw -j "$(nproc)" --target sender-test receiver-test
ensure_display
ensure_wine_prefix

bin=$repo/build/mingw/bin
cd "$bin"
# Each program reads its media from the working folder.
"$repo/scripts/wine-run" sender-test.exe >"$log_dir/sender-test.log" 2>&1 &
sender=$!
"$repo/scripts/wine-run" receiver-test.exe >"$log_dir/receiver-test.log" 2>&1 &
receiver=$!

if [ -z "$headless" ]; then
  echo "sender-test and receiver-test are running on $DISPLAY; close their windows to end the demo."
  wait "$sender" "$receiver" || true
  exit 0
fi

shots=$repo/build/screenshots
mkdir -p "$shots"
sleep 5
"$repo/scripts/window-shot.sh" "Vantrel SENDER test 64bit" "$shots/sender.png"
"$repo/scripts/window-shot.sh" "Vantrel RECEIVER test 64bit" "$shots/receiver.png"
# Asks both programs to close, as the window's close box would.
"$repo/scripts/wine-run" taskkill /im sender-test.exe >/dev/null 2>&1 || true
"$repo/scripts/wine-run" taskkill /im receiver-test.exe >/dev/null 2>&1 || true
status=0
wait "$sender" || status=$?
echo "sender-test exited with $status"
wait "$receiver" || status=$?
echo "receiver-test exited with $status"
echo "Screenshots: $shots/sender.png and $shots/receiver.png"
