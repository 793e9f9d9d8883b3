#!/usr/bin/env bash
# mutate.sh [--jobs N] [--no-suite] [--mutant NAME]... [AREA...]: the mutation run of
# tests/mutants.txt against the x64 tree (all areas when none is named); see
# docs/tests.md. Not part of CI: it builds and tests once per mutant. With --jobs N the
# mutants are shared among N copies of the tree in build/mutation-copies/ (each with
# its own build, Wine prefix and display, kept for the next run), one mutant at a time
# in each.
set -euo pipefail
source "$(dirname "$0")/environment.sh"

jobs=1
arguments=()
while [ $# -gt 0 ]; do
  if [ "$1" = --jobs ] && [[ "${2:-}" =~ ^[1-9][0-9]*$ ]]; then
    jobs=$2
    shift 2
  else
    arguments+=("$1")
    shift
  fi
done

ensure_packages

runners=()
end_runners() {
  local pid
  # SIGINT: each runner puts its mutated file back before it ends.
  for pid in "${runners[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${runners[@]}"; do wait "$pid" 2>/dev/null || true; done
  exit 130
}
trap end_runners INT TERM

if [ "$jobs" -eq 1 ]; then
  ensure_display
  configure_settings=(-DWARNINGS_AS_ERRORS=ON)
  build_tree mingw >"$log_dir/mutate-build.log" 2>&1 || { tail -n 40 "$log_dir/mutate-build.log" >&2; exit 1; }
  ensure_wine_prefix
  hold_wine_desktop "$repo/build/mingw/bin/wine-desktop-keeper.exe"
  # In the background and waited for, so that Ctrl-C reaches the runner at once.
  python3 -u "$repo/scripts/mutate.py" "$repo" "${arguments[@]}" &
  runners=($!)
  wait "${runners[0]}"
  exit
fi

# Each copy is the tree as it is now, uncommitted changes too, without its build.
copies=$repo/build/mutation-copies
test_jobs=$(( ($(nproc) + jobs - 1) / jobs ))
results=()
for ((k = 1; k <= jobs; k++)); do
  copy=$copies/$k
  mkdir -p "$copy"
  find "$copy" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
  (cd "$repo" && tar --exclude=./build --exclude=./.git -cf - .) | tar -xf - -C "$copy"
  results+=("$copy/build/logs/mutants/results.txt")
  mkdir -p "$copy/build/logs/mutants"
  : >"${results[-1]}"
  # The copy's own prefix, as the broken-library tests use fixed registry names, and
  # its own display, as the on-screen tests read the screen.
  DISPLAY= WINEPREFIX= bash "$copy/scripts/mutate.sh" --test-jobs "$test_jobs" --shard "$k/$jobs" \
    --results "${results[-1]}" "${arguments[@]}" >"$log_dir/mutate-copy-$k.log" 2>&1 &
  runners+=($!)
done
echo "Running in $jobs copies of the tree; their progress in build/logs/mutate-copy-*.log"
status=0
for pid in "${runners[@]}"; do wait "$pid" || status=1; done
grep -h 'survived\|stale\|build-failed' "$log_dir"/mutate-copy-*.log | grep '^\[' || true
python3 "$repo/scripts/mutate.py" "$repo" --report "${results[@]}"
exit "$status"
