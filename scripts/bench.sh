#!/usr/bin/env bash
# bench.sh [dds|partner|receiver ...]: builds and runs the benchmarks under Wine and
# prints their figures (all three when none is named).
set -euo pipefail
source "$(dirname "$0")/environment.sh"

ensure_packages
build_tree mingw
ensure_display
ensure_wine_prefix

bin=$repo/build/mingw/bin
[ $# -gt 0 ] || set -- dds partner receiver
for name in "$@"; do
  echo "== $name"
  case "$name" in
    dds) (cd "$bin" && "$repo/scripts/wine-run" dds_load_bench.exe 9) ;;
    partner) (cd "$bin" && "$repo/scripts/wine-run" partner-bench.exe) ;;
    receiver) (cd "$bin" && "$repo/scripts/wine-run" receiver_bench.exe) ;;
    *) echo "no benchmark named $name" >&2; exit 2 ;;
  esac
done
