#!/usr/bin/env bash
# qel_card_groups_test.sh - the hardware tests under CTest's resource groups:
# the resource file K310Cards.cmake writes, the registration it asks for, and
# ctest running several tests at once, each on the card it was allocated.
#
# Usage: qel_card_groups_test.sh CTEST SUITE MODULE_DIR
#   CTEST       the ctest program
#   SUITE       a built hardware_e2e (its runners are the stand-ins)
#   MODULE_DIR  the folder of K310Cards.cmake and QelTestDiscovery.cmake
set -euo pipefail
ctest=$1 suite=$2 modules=$3
cmake=$(dirname "$ctest")/cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# 1. The resource file: one k310 resource per card, one slot each.
"$cmake" -D QEL_K310_CARDS=0,1,k310_b2,3 -D "QEL_K310_RESOURCES_DIR=$work" -P "$modules/K310Cards.cmake"
jq -e '.version == {"major": 1, "minor": 0}
       and .local == [{"k310": [{"id": "0", "slots": 1}, {"id": "1", "slots": 1},
                                {"id": "k310_b2", "slots": 1}, {"id": "3", "slots": 1}]}]' \
  "$work/k310-resources.json" >/dev/null || fail "the resource file is not one k310 slot per card"
for bad in "0,0" "0,,1" "," "a/b" "k310-b.2" "B2" "abcdefghijklmnopqrstuvwxyz0123456"; do
  if "$cmake" -D "QEL_K310_CARDS=$bad" -D "QEL_K310_RESOURCES_DIR=$work/bad" -P "$modules/K310Cards.cmake" \
       2> "$work/bad.err"; then
    fail "QEL_K310_CARDS=$bad was accepted"
  fi
  grep -qF "QEL_K310_CARDS is \`$bad\`, should be card ids" "$work/bad.err" \
    || fail "QEL_K310_CARDS=$bad: $(cat "$work/bad.err")"
done

# 2. The hardware tests registered with one card each of the k310 resource,
#    as the build registers them with QEL_K310_CARDS set.
cat > "$work/params.cmake" <<PARAMS
set(_prefix "hardware_e2e/")
set(_select_args --ignored)
set(_extra_args --test-threads 1)
set(_source_root "$modules/..")
set(_discovery_timeout 60)
set(_properties RESOURCE_GROUPS k310:1 LABELS hardware)
set(_tests_file "$work/hardware_e2e_tests.cmake")
PARAMS
"$cmake" -D "QEL_DISCOVERY_EXECUTABLE=$suite" -D "QEL_DISCOVERY_PARAMS=$work/params.cmake" \
  -P "$modules/QelTestDiscovery.cmake"
echo "include(\"$work/hardware_e2e_tests.cmake\")" > "$work/CTestTestfile.cmake"
[ "$(grep -c '\[=\[RESOURCE_GROUPS\]=\] \[=\[k310:1\]=\]' "$work/hardware_e2e_tests.cmake")" -eq 6 ] \
  || fail "not every hardware test asks for one k310 card"

# 3. ctest with the resource file runs four at once: every test passes, each
#    runner on the card CTest allocated to its test, and more than one card at
#    work (a runner takes 300 ms; the lock files go to a folder of the test's).
if ! QEL_STANDIN_DELAY_MS=300 QEL_K310_LOCK_DIR="$work" \
     "$ctest" --test-dir "$work" --resource-spec-file "$work/k310-resources.json" -j4 -V > "$work/ctest.out" 2>&1; then
  fail "ctest with the resource file failed: $(tail -20 "$work/ctest.out")"
fi
grep -q "100% tests passed, 0 tests failed out of 6" "$work/ctest.out" || fail "not all six passed"
cards=$(grep -oE " on card [^ ]+ ok$" "$work/ctest.out" | sort | uniq -c)
[ "$(grep -cE ' on card [^ ]+ ok$' "$work/ctest.out")" -eq 8 ] \
  || fail "not every one of the eight runners named its card: $cards"
if grep -oE " on card [^ ]+ ok$" "$work/ctest.out" | grep -vqE " on card (0|1|k310_b2|3) ok$"; then
  fail "a runner ran on a card that is not in the resource file: $cards"
fi
[ "$(grep -oE " on card [^ ]+ ok$" "$work/ctest.out" | sort -u | wc -l)" -ge 2 ] \
  || fail "one card did all the work: $cards"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all card group checks passed"
