#!/usr/bin/env bash
# mutate.sh [--no-suite] [--mutant NAME]... [AREA...]: the mutation run of tests/mutants.txt
# against the x64 tree (all areas when none is named); see docs/tests.md. Not part of CI:
# it builds and tests once per mutant.
set -euo pipefail
source "$(dirname "$0")/environment.sh"

ensure_packages
configure_settings=(-DWARNINGS_AS_ERRORS=ON)
build_tree mingw >"$log_dir/mutate-build.log" 2>&1 || { tail -n 40 "$log_dir/mutate-build.log" >&2; exit 1; }
ensure_display
ensure_wine_prefix
hold_wine_desktop "$repo/build/mingw/bin/wine-desktop-keeper.exe"

# In the background and waited for, so that Ctrl-C reaches the runner, which puts the
# mutated file back before it ends.
python3 -u "$repo/scripts/mutate.py" "$repo" "$@" &
runner=$!
trap 'kill -INT "$runner" 2>/dev/null; wait "$runner"; exit 130' INT TERM
wait "$runner"
