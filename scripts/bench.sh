#!/usr/bin/env bash
# bench.sh [dds|partner|receiver|interop ...]: builds and runs the benchmarks under Wine and
# prints their figures (all four when none is named).
set -euo pipefail
source "$(dirname "$0")/environment.sh"

ensure_packages
build_tree mingw
ensure_display
ensure_wine_prefix

bin=$repo/build/mingw/bin
[ $# -gt 0 ] || set -- dds partner receiver interop
for name in "$@"; do
  echo "== $name"
  case "$name" in
    dds) (cd "$bin" && "$repo/scripts/wine-run" dds_load_bench.exe 9) ;;
    partner) (cd "$bin" && "$repo/scripts/wine-run" partner-bench.exe) ;;
    receiver) (cd "$bin" && "$repo/scripts/wine-run" receiver_bench.exe) ;;
    interop) (cd "$bin" && "$repo/scripts/wine-run" interop-bench.exe 1000) ;;
    *) echo "no benchmark named $name" >&2; exit 2 ;;
  esac
done
