#!/usr/bin/env bash
# bench/soak/run_soak_memory.sh [BUILD_DIR] - whether a soak's memory stays flat: the peak RSS
# of six tests that do nothing soaked for 10 and for 10000 passes (QEL_TEST_REPEAT), without
# report files and with both (QEL_TEST_REPORT=json:...,junit:... in a temporary directory),
# the console on /dev/null. Prints one row a run and, on the long run's row, the difference
# from the short one and whether it is within 2 MiB; exits 1 when a difference is not.
# BUILD_DIR (default target/release) is a Release build holding bench/soak/six_noop_catalogue.
set -euo pipefail
build=${1:-target/release}
catalogue="$build/bench/soak/six_noop_catalogue"
[[ -x $catalogue ]] || { echo "no $catalogue: build it first" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limit_kib=2048
status=0

# peak PASSES [REPORT]: the peak RSS in KiB and the wall time of one soak, as "KIB SECONDS".
peak() {
  local report=()
  [[ -n ${2:-} ]] && report=(QEL_TEST_REPORT="$2")
  rm -f "$work"/soak.*
  env QEL_TEST_REPEAT="$1" "${report[@]}" /usr/bin/time -f "%M %e" -o "$work/time" "$catalogue" \
    >/dev/null 2>&1 || { echo "the soak of $1 passes failed" >&2; exit 2; }
  tail -n 1 "$work/time"
}

printf '%-22s %7s %13s %15s %13s %9s\n' case passes "peak RSS KiB" "difference KiB" "within 2 MiB" "wall s"
for files in none both; do
  report=
  name="no report files"
  if [[ $files == both ]]; then
    report="json:$work/soak.json,junit:$work/soak.xml"
    name="JSON and JUnit files"
  fi
  measured=$(peak 10 "$report")
  read -r short_kib short_wall <<<"$measured"
  printf '%-22s %7d %13d %15s %13s %9s\n' "$name" 10 "$short_kib" "" "" "$short_wall"
  measured=$(peak 10000 "$report")
  read -r long_kib long_wall <<<"$measured"
  difference=$((long_kib - short_kib))
  within=yes
  if (( difference > limit_kib )); then within=no; status=1; fi
  printf '%-22s %7d %13d %+15d %13s %9s\n' "$name" 10000 "$long_kib" "$difference" "$within" "$long_wall"
done
exit "$status"
