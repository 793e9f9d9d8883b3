#!/usr/bin/env bash
# window-shot.sh TITLE OUT.png [SECONDS]: waits up to SECONDS (default 30) for the
# window titled TITLE on $DISPLAY and saves what the screen shows of it.
set -euo pipefail
title=$1 out=$2 wait=${3:-30}
id=
for _ in $(seq 1 $((wait * 10))); do
  id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
  [ -n "$id" ] && break
  sleep 0.1
done
if [ -z "$id" ]; then
  echo "no window titled '$title' on $DISPLAY" >&2
  exit 1
fi
import -window "$id" "$out"
