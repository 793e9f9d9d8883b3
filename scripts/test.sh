#!/usr/bin/env bash
# Installs what is missing, builds every tree (warnings as errors, by the presets) and runs every
# test under one ctest. The Windows trees that run their tests are the clang ones
# (mingw, mingw32): their images, with PDBs, are the ones released. The g++ builds of
# the same trees are only compiled and linked, as a second compiler. The 32-bit tree
# runs what can differ by bitness (see the README).
set -euo pipefail
source "$(dirname "$0")/environment.sh"

# --repeat N runs the whole suite N times, to measure how stable it is; every other
# argument goes to ctest (whose own --repeat takes MODE:N and repeats single tests).
runs=1
ctest_arguments=()
while [ $# -gt 0 ]; do
  if [ "$1" = --repeat ] && [[ "${2:-}" =~ ^[1-9][0-9]*$ ]]; then
    runs=$2
    shift 2
  else
    ctest_arguments+=("$1")
    shift
  fi
done

ensure_packages
# The presets alone say how a tree is configured, so the package command builds the
# very trees this one tests, in either order, and neither rebuilds the other's.
build_tree mingw
build_tree mingw32
build_tree mingw-gcc
build_tree mingw32-gcc
build_tree native

ensure_display
ensure_wine_prefix
hold_wine_desktop "$repo/build/mingw/bin/wine-desktop-keeper.exe"

# One ctest over all trees, so the run ends with a single summary. Skipped tests
# are listed with their reasons just before it, and with --repeat the tally of the
# runs so far, which tests failed in how many of them.
cd "$repo"
printf 'subdirs("native" "mingw" "mingw32")\n' >build/CTestTestfile.cmake
tally=()
if [ "$runs" -gt 1 ]; then
  tally=(--tally "$log_dir/repeat-tally.txt")
  : >"$log_dir/repeat-tally.txt"
fi
status=0
for ((run = 1; run <= runs; run++)); do
  [ "$runs" -eq 1 ] || echo "== Run $run of $runs"
  ctest --test-dir build --output-on-failure -j "$(nproc)" "${ctest_arguments[@]}" 2>&1 |
    python3 -u "$repo/scripts/skip-reasons.py" build "${tally[@]}" || status=$?
done
exit "$status"
