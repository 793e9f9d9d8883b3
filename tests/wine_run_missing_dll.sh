#!/usr/bin/env bash
# wine_run_missing_dll.sh BIN: a program copied from BIN without one of its DLLs
# exits with 53 under scripts/wine-run, which then names the missing DLL; also when
# the program is started through BIN's exit-code-relay.exe.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# PROGRAM|DLLS COPIED BESIDE IT|HOW IT IS NAMED (unix, windows, or windows through the relay)|THE MISSING DLL
cases=(
  "receiver-test.exe||unix|Vantrel.dll"
  "sender-test.exe|VantrelUtils.dll|unix|Vantrel.dll"
  "sender-test.exe|Vantrel.dll|windows|VantrelUtils.dll"
  "receiver-test.exe||relay|Vantrel.dll"
)
for row in "${cases[@]}"; do
  IFS='|' read -r program dlls form missing <<<"$row"
  folder=$work/$program.$form
  mkdir -p "$folder"
  cp "$bin/$program" "$folder/"
  for dll in $dlls; do cp "$bin/$dll" "$folder/"; done
  path=$folder/$program
  [ "$form" = unix ] || path="Z:${path//\//\\}"
  command=("$path")
  [ "$form" != relay ] || command=("$bin/exit-code-relay.exe" "$path")
  status=0
  (cd "$work" && "$here/../scripts/wine-run" "${command[@]}") >"$folder/out.log" 2>&1 || status=$?
  if [ "$status" -ne 53 ]; then
    echo "FAIL [$row]: exit $status, not 53"
    failures=$((failures + 1))
  elif ! grep -qF "wine-run:   $missing (imported by $program)" "$folder/out.log"; then
    echo "FAIL [$row]: $missing not named:"
    cat "$folder/out.log"
    failures=$((failures + 1))
  else
    echo "[$row]: $(grep -F "$missing" "$folder/out.log")"
  fi
done
[ "$failures" -eq 0 ]
