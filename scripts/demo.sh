#!/usr/bin/env bash
# Builds both programs and starts them under Wine. On a display they run until you
# close their windows; headless (no DISPLAY) they run on Xvfb for a few seconds and
# leave screenshots in build/screenshots/.
set -euo pipefail
headless=
[ -n "${DISPLAY:-}" ] || headless=1
source "$(dirname "$0")/environment.sh"
source "$(dirname "$0")/debug_lines.sh"

ensure_packages
build_tree mingw --target sender-test receiver-test exit-code-relay
ensure_display
ensure_wine_prefix

bin=$repo/build/mingw/bin
cd "$bin"
# The stand-in libraries' debug lines (one for each call into them and each texture
# the receiver is told of; the programs write none) go to the programs' logs through
# Wine's debugstr channel. The relay adds each program's own exit code (see
# tests/exit_code_relay.cpp).
export WINEDEBUG=-all,+debugstr
windows_bin="Z:${bin//\//\\}"
# Each program reads its media from the working folder.
"$repo/scripts/wine-run" exit-code-relay.exe "$windows_bin\\sender-test.exe" >"$log_dir/sender-test.log" 2>&1 &
sender=$!
"$repo/scripts/wine-run" exit-code-relay.exe "$windows_bin\\receiver-test.exe" >"$log_dir/receiver-test.log" 2>&1 &
receiver=$!

# report PROGRAM STATUS: says how the program ended; fails unless it exited with 0.
report() {
  local program=$1 status=$2 log="$log_dir/$1.log" relayed
  relayed=$(tr -d '\r' <"$log" | sed -n 's/^exit code \([0-9]*\)$/\1/p')
  [ -z "$relayed" ] || status=$relayed
  echo "$program exited with $status"
  # wine-run's own lines name a library that could not be loaded (exit 53).
  grep '^wine-run:' "$log" >&2 || true
  [ "$status" -eq 0 ]
}
# Wine 8 has no shared resources, so the receiver never shows a shared texture here:
# points at the libraries' lines that say why (the receiver's own handling of a
# texture is silent, so they cannot say whether it opened one).
explain_missing_texture() {
  echo "receiver-test showed no shared texture. Why, from the libraries' debug lines"
  echo "(kept in $log_dir/sender-test.log and $log_dir/receiver-test.log):"
  local program
  for program in sender-test receiver-test; do
    echo "  $program:"
    debug_lines "$log_dir/$program.log" | sed 's/^/    /'
  done
  if asked_without_handle "$(debug_lines "$log_dir/sender-test.log")"; then
    echo "The sender never got a shared texture (VantrelUtils gave no handle), so it announced none."
  fi
  if ! told_of_texture "$(debug_lines "$log_dir/receiver-test.log")"; then
    echo "The receiver's partner was told of no texture."
  fi
}

# Waits up to 30 s for the window titled TITLE of the program started as PID and
# prints its id; fails at once when the program has ended (a missing DLL, say).
window_of() {
  local title=$1 pid=$2 id
  for _ in $(seq 1 300); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Without a window manager both windows open at the same place: set them side by side.
if id=$(window_of "$(program_name 64 receiverWindowTitle)" "$receiver"); then
  xdotool windowmove "$id" 360 0 >/dev/null 2>&1 || true
fi

if [ -z "$headless" ]; then
  echo "sender-test and receiver-test are running on $DISPLAY; close their windows to end the demo."
  sender_status=0 receiver_status=0
  wait "$sender" || sender_status=$?
  wait "$receiver" || receiver_status=$?
  result=0
  report sender-test "$sender_status" || result=1
  report receiver-test "$receiver_status" || result=1
  explain_missing_texture
  exit "$result"
fi

shots=$repo/build/screenshots
mkdir -p "$shots"
# Under Wine the sender draws about once a second (it never gets a shared texture).
sleep 5
shot_taken=1
for program in sender receiver; do
  title=$(program_name 64 "${program}WindowTitle")
  if window_of "$title" "${!program}" >/dev/null; then
    "$repo/scripts/window-shot.sh" "$title" "$shots/$program.png"
  else
    echo "$program-test shows no window" >&2
    shot_taken=
  fi
done
import -window root -crop 1000x500+0+0 "$shots/both.png"

result=0
for program in sender receiver; do
  status=0
  if kill -0 "${!program}" 2>/dev/null; then
    close_program "$program-test.exe" "${!program}" 15 || status=$?
  else
    wait "${!program}" || status=$?
  fi
  report "$program-test" "$status" || result=1
done
if [ -n "$shot_taken" ]; then
  echo "Screenshots: $shots/sender.png, $shots/receiver.png and both side by side in $shots/both.png"
else
  echo "Screenshot of the screen: $shots/both.png"
fi
explain_missing_texture
exit "$result"
