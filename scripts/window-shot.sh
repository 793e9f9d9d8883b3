#!/usr/bin/env bash
# window-shot.sh TITLE OUT.png [SECONDS]: waits up to SECONDS (default 30) for the
# window titled TITLE on $DISPLAY and saves what the screen shows of it.
set -euo pipefail
source "$(dirname "$0")/environment.sh"
id=$(find_window "$1" "${3:-30}")
import -window "$id" "$2"
