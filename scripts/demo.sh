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

# Without a window manager both windows open at the same place: set them side by side.
for _ in $(seq 1 300); do
  id=$(xdotool search --onlyvisible --name '^Vantrel RECEIVER test 64bit$' 2>/dev/null | head -n 1 || true)
  [ -n "$id" ] && { xdotool windowmove "$id" 360 0 >/dev/null 2>&1 || true; break; }
  sleep 0.1
done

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

# Asks both programs to close, as the window's close box would.
"$repo/scripts/wine-run" taskkill /im sender-test.exe >/dev/null 2>&1 || true
"$repo/scripts/wine-run" taskkill /im receiver-test.exe >/dev/null 2>&1 || true
result=0
for program in sender receiver; do
  pid=${!program}
  for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "$program-test did not close; ending it"
    kill "$pid" 2>/dev/null || true
    result=1
  fi
  status=0
  wait "$pid" || status=$?
  echo "$program-test exited with $status"
  [ "$status" -eq 0 ] || result=1
done
echo "Screenshots: $shots/sender.png, $shots/receiver.png and both side by side in $shots/both.png"
exit "$result"
