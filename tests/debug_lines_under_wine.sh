#!/usr/bin/env bash
# debug_lines_under_wine.sh BIN ACTOR RELAY: sender-test and receiver-test, run from
# BIN under Wine with the debugstr channel on, can be diagnosed from their debug
# output alone when the receiver shows no shared texture. The lines come from the
# stand-in libraries; the programs write none of their own. The sender's shows that
# VantrelUtils gave no shared handle; the receiver's that it has a partner and was
# told of no texture, then of the one a partner actor (ACTOR) announces, a handle no
# device can open; the demo's reading of them (scripts/debug_lines.sh) says so too.
# RELAY, the built exit-code-relay.exe, gives each program's own exit code.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/environment.sh"
bin=$1 actor=$2 relay=$3
work=$(mktemp -d)
sender= receiver= actor_pid=
cleanup() {
  exec 4>&- 2>/dev/null || true
  for pid in $sender $receiver $actor_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/checks.sh"
source "$here/../scripts/debug_lines.sh"
sender_name=$(program_name 64 senderPartnerName)
receiver_name=$(program_name 64 receiverPartnerName)

# The channel that shows OutputDebugStringA; a registry of this run's own.
export WINEDEBUG=-all,+debugstr
export VANTREL_REGISTRY_NAME=debug-lines.$$

# Up to 30 s; after a line that never came, no more waiting, so a run without
# lines fails well inside its timeout.
wait_for_line() {
  local log=$1 part=$2
  [ "$failures" -eq 0 ] || return 1
  for _ in $(seq 1 300); do
    debug_lines "$log" | grep -qF -- "$part" && return 0
    sleep 0.1
  done
  fail "no line with '$part' in $(basename "$log"):"
  cat "$log"
  return 1
}

cd "$bin"
windows_bin="Z:${PWD//\//\\}"
"$here/../scripts/wine-run" "$relay" "$windows_bin\\sender-test.exe" >"$work/sender.exit" 2>"$work/sender.log" &
sender=$!
"$here/../scripts/wine-run" "$relay" "$windows_bin\\receiver-test.exe" >"$work/receiver.exit" 2>"$work/receiver.log" &
receiver=$!
wait_for_line "$work/receiver.log" "CreateVantrelPartner(\"$receiver_name\"" || true
wait_for_line "$work/sender.log" "CreateDX9ExTexture(" || true
# Long enough for the sender to try again a few times: those tries add no line.
sleep 3
# What a user would see with no other partner: the receiver told of nothing.
debug_lines "$work/receiver.log" >"$work/receiver.alone"

mkfifo "$work/actor.in"
"$here/../scripts/wine-run" "$actor" <"$work/actor.in" >"$work/actor.out" 2>"$work/actor.log" &
actor_pid=$!
exec 4>"$work/actor.in"
printf 'create\tdebug-line announcer\t0\n' >&4
# 0x4242: a handle nobody shared, as a partner on another machine's driver might send.
printf 'share\t0\t16962\t320\t240\t116\t1\tscreen output\n' >&4
for _ in $(seq 1 300); do
  grep -q 'share-result' "$work/actor.out" && break
  sleep 0.1
done
grep -q $'share-result\t0' "$work/actor.out" || {
  echo "the actor could not announce:"
  cat "$work/actor.out" "$work/actor.log"
  exit 1
}
wait_for_line "$work/receiver.log" "of texture 0x4242" || true
printf 'destroy\t0\n' >&4
wait_for_line "$work/receiver.log" "that texture 0x4242" || true

for program in sender receiver; do
  status=0
  close_program "$program-test.exe" "${!program}" 30 || status=$?
  relayed=$(tr -d '\r' <"$work/$program.exit" | sed -n 's/^exit code \([0-9]*\)$/\1/p')
  [ -z "$relayed" ] || status=$relayed
  [ "$status" -eq 0 ] || fail "$program-test exited with $status"
  eval "$program="
done
exec 4>&-
wait "$actor_pid" 2>/dev/null || true
actor_pid=

# Each expected line, in order, as a pattern over the whole line; no other lines.
expect_lines() {
  local name=$1 got=$2
  shift 2
  local -a patterns=("$@")
  local -a lines=()
  mapfile -t lines <<<"$got"
  [ -n "$got" ] || lines=()
  local i ok=1
  [ "${#lines[@]}" -eq "${#patterns[@]}" ] || ok=
  for ((i = 0; ok && i < ${#patterns[@]}; i++)); do
    grep -qE -- "^${patterns[$i]}\$" <<<"${lines[$i]}" || ok=
  done
  if [ -z "$ok" ]; then
    fail "$name: the lines were:"
    sed 's/^/  /' <<<"$got"
    echo "  expected:"
    printf '  %s\n' "${patterns[@]}"
  fi
}

handle='0x[0-9a-f]+'
told='it was told of ([0-9]+) texture\(s\) and ([0-9]+) unshare\(s\)'
expect_lines "sender-test's debug lines" "$(debug_lines "$work/sender.log")" \
  "Vantrel: CreateVantrelPartner\(\"$sender_name\", no callbacks\) -> partner $handle" \
  'VantrelUtils: InitDX9Ex -> 0x00000000: Direct3D 9Ex device made' \
  'VantrelUtils: CreateDX9ExTexture\(320 x 240, usage 1, format 116\) -> 0x00000000, handle 0x0: the platform gave no shared handle; nothing held \(try 1; not written again until it changes\)' \
  "Vantrel: DestroyVantrelPartner\($handle \"$sender_name\"\) -> 0; it was told of 0 texture\(s\) and 0 unshare\(s\)" \
  'VantrelUtils: ReleaseDX9Ex -> 0x00000000: released 0 texture\(s\) and the device, after [0-9]+ CreateDX9ExTexture call\(s\)'
tries=$(debug_lines "$work/sender.log" | sed -n 's/.*after \([0-9]*\) CreateDX9ExTexture call(s)$/\1/p')
[ "${tries:-0}" -ge 3 ] || fail "sender-test made ${tries:-no} CreateDX9ExTexture calls in over 3 s; it asks once a second"

expect_lines "receiver-test's debug lines with no other partner" "$(cat "$work/receiver.alone")" \
  "Vantrel: CreateVantrelPartner\(\"$receiver_name\", both callbacks\) -> partner $handle"
# Wine 8's OpenSharedResource fails on it; what the receiver does then is silent.
expect_lines "receiver-test's debug lines" "$(debug_lines "$work/receiver.log")" \
  "Vantrel: CreateVantrelPartner\(\"$receiver_name\", both callbacks\) -> partner $handle" \
  "Vantrel: told \"$receiver_name\" of texture 0x4242 from \"debug-line announcer\", 320 x 240, format 116, usage 1, \"screen output\"" \
  "Vantrel: told \"$receiver_name\" that texture 0x4242 from \"debug-line announcer\" is no longer shared" \
  "Vantrel: DestroyVantrelPartner\($handle \"$receiver_name\"\) -> 0; it was told of 1 texture\(s\) and 1 unshare\(s\)"
expect_lines "the actor's debug lines" "$(debug_lines "$work/actor.log")" \
  "Vantrel: CreateVantrelPartner\(\"debug-line announcer\", no callbacks\) -> partner $handle" \
  'Vantrel: ShareD3DTexture\("debug-line announcer", handle 0x4242, 320 x 240, format 116, usage 1, "screen output"\) -> 0: announced' \
  "Vantrel: DestroyVantrelPartner\($handle \"debug-line announcer\"\) -> 0; $told"

# What the demo reads from the same lines to explain the missing texture.
asked_without_handle "$(debug_lines "$work/sender.log")" ||
  fail "the demo does not see that sender-test got no handle"
shared_request='VantrelUtils: CreateDX9ExTexture(320 x 240, usage 1, format 116) -> 0x00000000, handle 0x40000000: shared; held until ReleaseDX9Ex (1 of 64) (try 1; not written again until it changes)'
! asked_without_handle "$shared_request" || fail "the demo takes a shared texture for none"
! told_of_texture "$(cat "$work/receiver.alone")" || fail "the demo sees a texture told to the receiver alone"
told_of_texture "$(debug_lines "$work/receiver.log")" || fail "the demo does not see the texture told to receiver-test"

if [ "$failures" -eq 0 ]; then
  echo "sender-test's lines:"
  debug_lines "$work/sender.log" | sed 's/^/  /'
  echo "receiver-test's lines:"
  debug_lines "$work/receiver.log" | sed 's/^/  /'
fi
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
