#!/usr/bin/env bash
# bench/cards/run_card_bench.sh [BUILD_DIR] - the six hardware tests against
# stand-ins that take 300 ms each, on 1 to 4 simulated cards (lock files in a
# temporary folder): the wall time of each run (median of 5) beside the ideal
# schedule for that many cards. The eight runner starts are the five fixed
# tests' and the seed sweep's three, in turn on one card: 2.4 s on one card,
# 1.2 s on two, and the sweep's 0.9 s from three cards on.
set -euo pipefail
build=${1:-target/debug}
suite="$build/hardware_e2e"
locks=$(mktemp -d)
trap 'rm -rf "$locks"' EXIT
ideal=(0 2400 1200 900 900)
printf 'cards  wall_ms  ideal_ms  ratio\n'
for cards in 1 2 3 4; do
  list=$(seq -s, 0 $((cards - 1)))
  times=()
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    QEL_K310_CARDS=$list QEL_K310_LOCK_DIR=$locks QEL_STANDIN_DELAY_MS=300 "$suite" --ignored >/dev/null 2>&1
    times+=($(( ($(date +%s%N) - start) / 1000000 )))
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
  printf '%5d  %7d  %8d  %5s\n' "$cards" "$median" "${ideal[$cards]}" \
    "$(awk -v w="$median" -v i="${ideal[$cards]}" 'BEGIN { printf "%.2f", w / i }')"
done
