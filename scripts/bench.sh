#!/usr/bin/env bash
# bench.sh [dds|partner|receiver|interop ...]: builds and runs the benchmarks under Wine,
# prints their figures (all four when none is named), then each figure beside its goal
# (the README's) with a verdict: "met" or "MISSED". Exits with 1 when a goal was missed.
set -euo pipefail
source "$(dirname "$0")/environment.sh"

ensure_packages
build_tree mingw
ensure_display
ensure_wine_prefix

bin=$repo/build/mingw/bin
[ $# -gt 0 ] || set -- dds partner receiver interop
for name in "$@"; do
  case "$name" in
    dds | partner | receiver | interop) ;;
    *) echo "no benchmark named $name" >&2; exit 2 ;;
  esac
done

verdicts=()
missed=0
# judge NAME FIGURE GOAL AWK-CONDITION: the condition holds the figure $1 to its goal.
judge() {
  local name=$1 figure=$2 goal=$3 condition=$4 word=met
  if [ -z "$figure" ] || ! awk -v x="$figure" "BEGIN { exit !(${condition//\$1/x}) }"; then
    word=MISSED
    missed=$((missed + 1))
  fi
  verdicts+=("$(printf '%-9s %-60s %-8s %s' "$word" "$name" "${figure:-none}" "$goal")")
}

for name in "$@"; do
  echo "== $name"
  log="$log_dir/bench-$name.log"
  case "$name" in
    dds) (cd "$bin" && "$repo/scripts/wine-run" dds_load_bench.exe 9) ;;
    partner) (cd "$bin" && "$repo/scripts/wine-run" partner-bench.exe) ;;
    receiver) (cd "$bin" && "$repo/scripts/wine-run" receiver_bench.exe) ;;
    interop) (cd "$bin" && "$repo/scripts/wine-run" interop-bench.exe 1000) ;;
  esac | tr -d '\r' | tee "$log"

  case "$name" in
    dds)
      while IFS='|' read -r label overhead loader baseline; do
        judge "dds: $label, time over baseline (%)" "$overhead" "<= +10 %" '$1 <= 10'
        judge "dds: $label, peak memory over baseline" \
          "$(awk -v l="$loader" -v b="$baseline" 'BEGIN { printf "%.2f", l / b }')" "<= 1.10 x" '$1 <= 1.10'
      done < <(awk '
        /, file [0-9.]+ MiB$/ { label = $0; sub(/, file.*/, "", label) }
        /^  overhead/ { overhead = $2; sub(/^\+/, "", overhead) }
        /^  peak working-set growth/ { print label "|" overhead "|" $5 "|" $11 }' "$log")
      ;;
    partner)
      judge "partner: announcement over floor, p50" "$(sed -n 's/^Announcement over floor: p50 \([0-9.]*\)x.*/\1/p' "$log")" \
        "<= 3 x" '$1 <= 3'
      judge "partner: idle listener's CPU over 5 s (ms)" \
        "$(sed -n 's/^CPU of the listening process.*: \([0-9.]*\) ms$/\1/p' "$log")" "<= 10 ms" '$1 <= 10'
      joining=$(awk '/^Under load: 40 processes/ { level = 1; next } /^Under load:/ { level = 0 }
                     level && /a joiner.s first callback/ { print }' "$log")
      judge "partner: 40 churning, a joiner's slowest first callback (ms)" \
        "$(sed -n 's/.* max \([0-9.]*\) ms .*/\1/p' <<<"$joining")" "<= 1000 ms" '$1 <= 1000'
      judge "partner: 40 churning, joiners that heard the stable texture" \
        "$(sed -n 's/.*(\([0-9]* of [0-9]*\)).*/\1/p' <<<"$joining" | tr -d ' ')" "all" \
        'split($1, n, "of") == 2 && n[1] == n[2] && n[2] > 0'
      contended=$(awk '/^Under contention: 200 processes, 64 slots/ { level = 1; next } /^Under / { level = 0 }
                       level && /share to callback/ { print }' "$log")
      judge "partner: 200 processes, 64 slots, share latency p50 (ms)" \
        "$(sed -n 's/.* p50 \([0-9.]*\) ms .*/\1/p' <<<"$contended")" "<= 100 ms" '$1 <= 100'
      judge "partner: 200 processes, 64 slots, shares heard exactly once" \
        "$(sed -n 's/.*(\([0-9]* of [0-9]*\) heard exactly once).*/\1/p' <<<"$contended" | tr -d ' ')" "all" \
        'split($1, n, "of") == 2 && n[1] == n[2] && n[2] > 0'
      judge "partner: 20 ms listener beside 20 sharers, ghost callbacks" \
        "$(sed -n 's/.*ghost callbacks (after the announcer.s destroy returned): \([0-9]*\)$/\1/p' "$log")" "0" \
        '$1 == 0'
      ;;
    receiver)
      judge "receiver: wall time per frame, median (ms)" \
        "$(sed -n 's/^wall time per frame (us): median \([0-9.]*\),.*/\1/p' "$log" | awk '{ printf "%.2f", $1 / 1000 }')" \
        "<= 10 ms" '$1 <= 10'
      judge "receiver: C++ allocations during the frames" \
        "$(sed -n 's/^C++ allocations during the frames: \([0-9]*\)$/\1/p' "$log")" "0" '$1 == 0'
      judge "receiver: busy heap blocks, change" \
        "$(sed -n 's/^busy heap blocks before\/after: .*(\([-+0-9]*\) blocks.*/\1/p' "$log")" "within +-1 block" \
        '$1 >= -1 && $1 <= 1'
      ;;
    interop)
      judge "interop: calls answered S_OK (of 1000)" "$(sed -n 's/^calls [0-9]*: S_OK \([0-9]*\),.*/\1/p' "$log")" \
        "1000" '$1 == 1000'
      judge "interop: working set, growth (MiB)" \
        "$(sed -n 's/^working set: .*(\([-+0-9.]*\) MiB)$/\1/p' "$log" | sed 's/^+//')" "<= 1 MiB" '$1 <= 1'
      ;;
  esac
done

echo "== goals (README, section of each benchmark)"
printf '%-9s %-60s %-8s %s\n' verdict figure value goal
printf '%s\n' "${verdicts[@]}"
if [ "$missed" -gt 0 ]; then
  echo "$missed goal(s) missed; the figures above and build/logs/bench-*.log show the runs"
  exit 1
fi
echo "every goal met"
