#!/usr/bin/env bash
# The committed icons are exactly what the generator draws.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$repo/tools/icons/make_icons.py" "$work"
for name in sender.ico receiver.ico checker.ico; do
  cmp "$work/$name" "$repo/resources/$name" || { echo "resources/$name is not what tools/icons/make_icons.py makes" >&2; exit 1; }
done
