#!/usr/bin/env bash
# wine_run_loader.sh BIN: scripts/wine-run starts each program with the loader of its
# own bitness, the x64 programs of BIN and the 32-bit ones of the sibling tree
# (build/mingw32/bin beside build/mingw/bin, or VANTREL_OTHER_BITNESS_BIN), so
# Wine's loader trace shows no start.exe between the shell and the program; and a
# start that Wine fails in its known transient way is tried once more, a program
# that ran never, and one whose loader crashed only where the caller allows it; the
# loader starts with address space randomization off.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
other=${VANTREL_OTHER_BITNESS_BIN:-$bin/../../mingw32/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/checks.sh"
windows() { printf 'Z:%s' "${1//\//\\}"; }

# NAME|BITNESS|EXIT CODE|COMMAND (words split on spaces); the relay without
# arguments prints its usage and exits with 2.
cases=(
  "x64 program by its Unix path|64|2|$bin/exit-code-relay.exe"
  "x64 program by its Windows path, without .exe|64|2|$(windows "$bin")\\exit-code-relay"
  "Wine's own tool by its bare name|64|7|cmd /c exit 7"
  "Wine's own 32-bit tool|32|5|C:\\windows\\syswow64\\cmd.exe /c exit 5"
)
if [ -f "$other/exit-code-relay.exe" ]; then
  cases+=("32-bit program by its Unix path|32|2|$other/exit-code-relay.exe"
          "32-bit program by its Windows path|32|2|$(windows "$(cd "$other" && pwd)")\\exit-code-relay.exe")
else
  echo "no 32-bit tree at $other: its programs are not started here"
fi
for row in "${cases[@]}"; do
  IFS='|' read -r name bitness code command <<<"$row"
  read -r -a words <<<"$command"
  status=0
  (cd "$work" && WINEDEBUG=-all,+loaddll "$here/../scripts/wine-run" "${words[@]}") >"$work/trace" 2>&1 || status=$?
  # The first image loaded is the program; its address has 16 hex digits in a 64-bit process.
  first=$(grep -m 1 'trace:loaddll:.* Loaded L"' "$work/trace" || true)
  loaded=32
  grep -qE ' at [0-9A-F]{16}: ' <<<"$first" && loaded=64
  if grep -qi 'start\.exe' "$work/trace"; then
    fail "$name: went through start.exe: $(grep -i -m 1 'start\.exe' "$work/trace")"
  elif [ -z "$first" ] || [ "$loaded" != "$bitness" ]; then
    fail "$name: started as a $loaded-bit process, not $bitness-bit: ${first:-no image loaded}"
  elif [ "$status" -ne "$code" ]; then
    fail "$name: exit code $status, not $code"
  else
    echo "$name: $bitness-bit, no start.exe, exit code $code: ${first#*Loaded }"
  fi
done

# A stand-in loader: it notes how its address space is laid out, and its first
# starts fail as asked (FAKE_FAILURE: "crash" for the loader's own death by SIGSEGV,
# "exit N" for a program that ended with N, else Wine's words for a failed start
# with that error); then it runs.
cat >"$work/loader" <<'LOADER'
#!/bin/sh
cat /proc/self/personality >"$FAKE_PERSONALITY"
tries=$(cat "$FAKE_TRIES" 2>/dev/null || echo 0)
echo $((tries + 1)) >"$FAKE_TRIES"
if [ "$tries" -lt "$FAKE_FAILURES" ]; then
  [ -z "$FAKE_RAN" ] || echo "$FAKE_RAN"
  case $FAKE_FAILURE in
    crash) kill -SEGV $$ ;;
    exit\ *) exit "${FAKE_FAILURE#exit }" ;;
  esac
  printf 'Application could not be started, or no application associated with the specified file.\r\n'
  printf 'ShellExecuteEx failed: %s.\r\n\r\n' "$FAKE_FAILURE"
  exit 1
fi
echo "the program ran"
LOADER
chmod +x "$work/loader"
# NAME|WINE-RUN'S OPTION|FAILED STARTS|FAILURE|WHAT THE PROGRAM PRINTED BEFORE|EXIT CODE|STARTS
retry_cases=(
  "one failed start is tried again||1|Internal error||0|2"
  "a second failed start fails||2|Internal error||1|2"
  "a program that ran is not started again||1|Internal error|the program's own line|1|1"
  "a missing program is not started again||1|File not found||1|1"
  "a crashed loader is started again where the caller allows it|--again-after-a-wine-crash|1|crash||0|2"
  "a second crash fails|--again-after-a-wine-crash|2|crash||139|2"
  "a crashed loader is the result where the caller does not allow it||1|crash||139|1"
  "a program's own failure is not started again|--again-after-a-wine-crash|1|exit 5||5|1"
)
for row in "${retry_cases[@]}"; do
  IFS='|' read -r name option failed failure ran code starts <<<"$row"
  rm -f "$work/tries"
  status=0
  FAKE_TRIES=$work/tries FAKE_FAILURES=$failed FAKE_FAILURE=$failure FAKE_RAN=$ran \
    FAKE_PERSONALITY=$work/personality WINE_RUN_LOADER64=$work/loader \
    "$here/../scripts/wine-run" $option "$bin/exit-code-relay.exe" >"$work/out" 2>&1 || status=$?
  tries=$(cat "$work/tries" 2>/dev/null || echo 0)
  if [ "$failure" = crash ]; then
    again='Wine crashed (segmentation fault) running exit-code-relay.exe'
  else
    again='Wine could not start exit-code-relay.exe (ShellExecuteEx failed: Internal error.)'
  fi
  said=$(grep -cxF "wine-run: $again; starting it once more" "$work/out" || true)
  if [ "$status" -ne "$code" ] || [ "$tries" -ne "$starts" ] || [ "$said" -ne $((starts - 1)) ]; then
    fail "$name: exit code $status (not $code), $tries start(s) (not $starts), output:"
    sed 's/^/  | /' "$work/out"
  else
    echo "$name: $starts start(s), exit code $code"
  fi
done

# ADDR_NO_RANDOMIZE is 0x0040000 in the personality; where the kernel refuses to set
# it, wine-run starts programs as they come.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  if [ "$(cat "$work/personality")" = 00040000 ]; then
    echo "the loader starts with address space randomization off"
  else
    fail "the loader started with personality $(cat "$work/personality"), not 00040000 (no randomization)"
  fi
else
  echo "this kernel does not let a process turn address space randomization off: not checked"
fi
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
