#!/usr/bin/env bash
# debug_lines_under_wine.sh BIN PROBE RELAY: sender-test and receiver-test, run from
# BIN under Wine with the debugstr channel on, explain in their debug output why the
# receiver shows no shared texture. A partner probe (PROBE) announces a handle that
# no device can open, so the receiver has a texture to be told of. RELAY, the built
# exit-code-relay.exe, gives each program's own exit code.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/environment.sh"
bin=$1 probe=$2 relay=$3
work=$(mktemp -d)
sender= receiver= probe_pid=
cleanup() {
  exec 4>&- 2>/dev/null || true
  for pid in $sender $receiver $probe_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The channel that shows OutputDebugStringA; a registry of this run's own.
export WINEDEBUG=-all,+debugstr
export VANTREL_REGISTRY_NAME=debug-lines.$$

# The lines a program wrote, without Wine's prefix and quoting.
lines_of() {
  sed -n 's/^.*OutputDebugStringA "\(.*\)\\n"$/\1/p' "$1" | sed 's/\\"/"/g'
}
wait_for_line() {
  local log=$1 part=$2
  for _ in $(seq 1 600); do
    lines_of "$log" | grep -qF -- "$part" && return 0
    sleep 0.1
  done
  fail "no line with '$part' in $(basename "$log"):"
  cat "$log"
  return 1
}

mkfifo "$work/probe.in"
"$here/../scripts/wine-run" "$probe" <"$work/probe.in" >"$work/probe.out" 2>&1 &
probe_pid=$!
exec 4>"$work/probe.in"
printf 'create\tdebug-line announcer\t0\n' >&4
# 0x4242: a handle nobody shared, as a partner on another machine's driver might send.
printf 'share\t0\t16962\t320\t240\t116\t1\tscreen output\n' >&4
for _ in $(seq 1 300); do
  grep -q 'share-result' "$work/probe.out" && break
  sleep 0.1
done
grep -q $'share-result\t0' "$work/probe.out" || { echo "the probe could not announce:"; cat "$work/probe.out"; exit 1; }

cd "$bin"
windows_bin="Z:${PWD//\//\\}"
"$here/../scripts/wine-run" "$relay" "$windows_bin\\sender-test.exe" >"$work/sender.exit" 2>"$work/sender.log" &
sender=$!
"$here/../scripts/wine-run" "$relay" "$windows_bin\\receiver-test.exe" >"$work/receiver.exit" 2>"$work/receiver.log" &
receiver=$!
wait_for_line "$work/receiver.log" "told of texture 0x4242" || true
wait_for_line "$work/sender.log" "CreateDX9ExTexture(" || true
# Long enough for the sender to try again a few times: those tries add no line.
sleep 3
printf 'destroy\t0\n' >&4
wait_for_line "$work/receiver.log" "told texture 0x4242" || true

for program in sender receiver; do
  status=0
  close_program "$program-test.exe" "${!program}" 30 || status=$?
  relayed=$(tr -d '\r' <"$work/$program.exit" | sed -n 's/^exit code \([0-9]*\)$/\1/p')
  [ -z "$relayed" ] || status=$relayed
  [ "$status" -eq 0 ] || fail "$program-test exited with $status"
  eval "$program="
done
exec 4>&-
wait "$probe_pid" 2>/dev/null || true
probe_pid=

# Each expected line, in order, as a pattern over the whole line.
expect_lines() {
  local log=$1
  shift
  local got
  got=$(lines_of "$log")
  local at=0 pattern n
  for pattern in "$@"; do
    n=$(tail -n +$((at + 1)) <<<"$got" | grep -nE -m 1 -- "^$pattern\$" | cut -d: -f1 || true)
    if [ -z "$n" ]; then
      fail "$(basename "$log"): no line matching '$pattern' after line $at; the lines were:"
      sed 's/^/  /' <<<"$got"
      return
    fi
    at=$((at + n))
  done
}

expect_lines "$work/sender.log" \
  'sender-test: CreateVantrelPartner\(no callbacks\) -> partner 0x[0-9a-f]+' \
  'sender-test: InitDX9Ex -> 0x00000000' \
  'sender-test: CreateDX9ExTexture\(320 x 240, usage 1, format 116\) -> 0x00000000, handle 0x0: no shared texture \(try 1; tries again every 1000 ms, this line again only when the result changes\)' \
  'sender-test: never shared a texture: CreateDX9ExTexture gave no usable handle in [0-9]+ tries' \
  'sender-test: DestroyVantrelPartner\(0x[0-9a-f]+\) -> 0' \
  'sender-test: ReleaseDX9Ex -> 0x00000000'
tries=$(lines_of "$work/sender.log" | grep -c 'CreateDX9ExTexture(' || true)
[ "$tries" -eq 1 ] || fail "sender-test wrote $tries CreateDX9ExTexture lines, not one for all its tries"
count=$(lines_of "$work/sender.log" | sed -n 's/.*no usable handle in \([0-9]*\) tries/\1/p')
[ "${count:-0}" -ge 3 ] || fail "sender-test counted ${count:-no} tries in over 3 s"

# Wine 8's OpenSharedResource is a stub that returns E_NOTIMPL (0x80004001).
expect_lines "$work/receiver.log" \
  'receiver-test: CreateVantrelPartner\(both callbacks\) -> partner 0x[0-9a-f]+; slots 0 to 4 empty until a partner.s texture is opened' \
  'receiver-test: told of texture 0x4242 from "debug-line announcer", 320 x 240, format 116, usage 1, "screen output": opening it -> 0x80004001; no slot taken' \
  'receiver-test: told texture 0x4242 from "debug-line announcer" is no longer shared: no slot held it' \
  'receiver-test: DestroyVantrelPartner\(0x[0-9a-f]+\) -> 0' \
  'receiver-test: released the slot table: 0 of 5 slots held a texture; told of 1 texture\(s\) in all'

if [ "$failures" -eq 0 ]; then
  echo "sender-test's lines:"
  lines_of "$work/sender.log" | sed 's/^/  /'
  echo "receiver-test's lines:"
  lines_of "$work/receiver.log" | sed 's/^/  /'
fi
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
