#!/usr/bin/env bash
# bench/cards/run_card_bench.sh [BUILD_DIR] - the six hardware tests against
# stand-ins that take 300 ms each, on 1 to 4 simulated cards (lock files in a
# temporary folder): the wall time of each run (median of 5) beside the ideal
# schedule for that many cards. The eight runner starts are the five fixed
# tests' and the seed sweep's three, in turn on one card: 2.4 s on one card,
# 1.2 s on two, and the sweep's 0.9 s from three cards on. Each run twice:
# in catalogue order, and longest first (QEL_TEST_DURATIONS, from a first
# run's JSON file), which starts the sweep at once.
set -euo pipefail
build=${1:-target/debug}
suite="$build/hardware_e2e"
locks=$(mktemp -d)
trap 'rm -rf "$locks"' EXIT
ideal=(0 2400 1200 900 900)
durations="$locks/durations.json"
QEL_STANDIN_DELAY_MS=300 QEL_TEST_REPORT=json:$durations "$suite" --ignored >/dev/null 2>&1
# The median wall time in ms of five runs on `cards` cards, with `extra` settings.
median_ms() {
  local cards=$1 extra=$2 times=()
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    env QEL_K310_CARDS="$(seq -s, 0 $((cards - 1)))" QEL_K310_LOCK_DIR="$locks" QEL_STANDIN_DELAY_MS=300 $extra \
      "$suite" --ignored >/dev/null 2>&1
    times+=($(( ($(date +%s%N) - start) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}
ratio() { awk -v w="$1" -v i="$2" 'BEGIN { printf "%.2f", w / i }'; }
printf 'cards  ideal_ms  catalogue_ms  ratio  longest_first_ms  ratio\n'
for cards in 1 2 3 4; do
  plain=$(median_ms "$cards" "")
  balanced=$(median_ms "$cards" "QEL_TEST_DURATIONS=$durations")
  printf '%5d  %8d  %12d  %5s  %16d  %5s\n' "$cards" "${ideal[$cards]}" "$plain" "$(ratio "$plain" "${ideal[$cards]}")" \
    "$balanced" "$(ratio "$balanced" "${ideal[$cards]}")"
done
