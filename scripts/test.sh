#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test under one ctest.
set -euo pipefail
source "$(dirname "$0")/environment.sh"

ensure_packages
cd "$repo"
jobs=$(nproc)

cmake --preset mingw >"$log_dir/configure-mingw.log" 2>&1 || { cat "$log_dir/configure-mingw.log"; exit 1; }
cmake --build --preset mingw -j "$jobs"
cmake --preset native >"$log_dir/configure-native.log" 2>&1 || { cat "$log_dir/configure-native.log"; exit 1; }
cmake --build --preset native -j "$jobs"

ensure_display
ensure_wine_prefix

# One ctest over both trees, so the run ends with a single summary.
printf 'subdirs("native" "mingw")\n' >build/CTestTestfile.cmake
ctest --test-dir build --output-on-failure -j "$jobs" "$@"
