#!/usr/bin/env bash
# Installs what is missing, builds every tree with warnings as errors and runs every
# test under one ctest. The clang build of the Windows tree is only compiled: its
# sources and tests are the mingw tree's. The 32-bit tree runs what can differ by
# bitness (see the README).
set -euo pipefail
source "$(dirname "$0")/environment.sh"

ensure_packages
configure_settings=(-DWARNINGS_AS_ERRORS=ON)
build_tree mingw
build_tree mingw32
build_tree mingw-clang
build_tree native

ensure_display
ensure_wine_prefix
hold_wine_desktop "$repo/build/mingw/bin/wine-desktop-keeper.exe"

# One ctest over all trees, so the run ends with a single summary. Skipped tests
# are listed with their reasons just before it.
cd "$repo"
printf 'subdirs("native" "mingw" "mingw32")\n' >build/CTestTestfile.cmake
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@" 2>&1 | python3 -u "$repo/scripts/skip-reasons.py" build
