#!/usr/bin/env bash
# qel_test_discovery_test.sh - what QelTestDiscovery.cmake registers with CTest.
#
# Usage: qel_test_discovery_test.sh CTEST BUILD_DIR SUITE TIMEOUT FIXTURE MODULE
#   CTEST      the ctest program
#   BUILD_DIR  the build whose registration is checked
#   SUITE      the hardware_e2e executable of that build
#   TIMEOUT    the time limit the build gave its hardware tests
#   FIXTURE    an executable on the runner whose test names are hostile
#   MODULE     cmake/QelTestDiscovery.cmake
set -euo pipefail
ctest=$1 build=$2 suite=$3 timeout=$4 fixture=$5 module=$6
cmake=$(dirname "$ctest")/cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# 1. The build's hardware tests: the suite's own listing, one CTest test per
#    name, each alone on the card.
"$suite" --list --ignored --format terse | sed 's/: test$//' > "$work/names"
"$ctest" --test-dir "$build" -N -L hardware --show-only=json-v1 > "$work/ctest.json"
jq -r '.tests[].name' "$work/ctest.json" > "$work/registered"
sed 's|^|hardware_e2e/|' "$work/names" | diff - "$work/registered" \
  || fail "the hardware tests are not the suite's listing"
[ "$(wc -l < "$work/names")" -eq 6 ] || fail "the suite lists $(wc -l < "$work/names") tests, not 6"
jq -e --arg suite "$suite" --argjson timeout "$timeout" '
  [.tests[] | (.name | ltrimstr("hardware_e2e/")) as $name
   | (.properties | map({(.name): .value}) | add) as $p
   | .command == [$suite, "--ignored", "--exact", $name, "--test-threads", "1"]
     and $p.RESOURCE_LOCK == ["K310"] and $p.LABELS == ["hardware"] and $p.TIMEOUT == $timeout]
  | all' "$work/ctest.json" >/dev/null \
  || fail "a hardware test has another command line, lock, label or time limit"

# Every hardware test runs without the shard settings and hands CTest's time
# limit to the runner; CTest itself ends it with SIGTERM where it can (3.27).
version=$("$ctest" --version | sed -n '1s/^ctest version \([0-9]*\.[0-9]*\).*/\1/p')
signal=false
[ "$(printf '%s\n' 3.27 "$version" | sort -V | head -n1)" = 3.27 ] && signal=true
jq -e --argjson timeout "$timeout" --argjson signal "$signal" '
  [.tests[] | (.properties | map({(.name): .value}) | add) as $p
   | $p.ENVIRONMENT_MODIFICATION == ["QEL_TEST_TOTAL_SHARDS=unset:", "QEL_TEST_SHARD_INDEX=unset:",
       "TEST_TOTAL_SHARDS=unset:", "TEST_SHARD_INDEX=unset:", "TEST_SHARD_STATUS_FILE=unset:",
       "QEL_TEST_RERUN=unset:", "QEL_OUTER_TIMEOUT=set:\($timeout)"]
     and ($p.TIMEOUT_SIGNAL_NAME == (if $signal then "SIGTERM" else null end))]
  | all' "$work/ctest.json" >/dev/null \
  || fail "a hardware test keeps the shard settings or does not hand on its time limit (ctest $version)"

# DEF_SOURCE_LINE (not shown by every ctest) names the line that holds the
# test's name, in the suite's source.
tests_file=$build/tests/hardware_e2e_tests.cmake
checked=0
while IFS= read -r name; do
  where=$(grep -F "[=[hardware_e2e/$name]=] PROPERTIES DEF_SOURCE_LINE" "$tests_file" \
            | sed -E 's/.*DEF_SOURCE_LINE \[=\[([^]]*)\]=\].*/\1/')
  file=${where%:*} line=${where##*:}
  [[ $file = /* ]] || fail "$name: DEF_SOURCE_LINE \"$where\" is not an absolute path"
  sed -n "${line}p" "$file" 2>/dev/null | grep -qE "^   ${name}\(" \
    || fail "$name: DEF_SOURCE_LINE \"$where\" is not where the test is defined"
  checked=$((checked + 1))
done < "$work/names"
[ "$checked" -eq 6 ] || fail "checked $checked source lines, not 6"

# 2. Names that need quoting (spaces, quotes, markup) and settings of one's
#    own, through the post-build step on its own.
cat > "$work/params.cmake" <<EOF
set(_prefix [=[fixture/]=])
set(_select_args [=[--include-ignored]=])
set(_extra_args [=[]=])
set(_source_root [=[/src]=])
set(_discovery_timeout [=[60]=])
set(_properties [=[LABELS;report;ENVIRONMENT_MODIFICATION;QEL_OWN=set:1]=])
set(_tests_file [=[$work/fixture_tests.cmake]=])
EOF
"$cmake" -D "QEL_DISCOVERY_EXECUTABLE=$fixture" -D "QEL_DISCOVERY_PARAMS=$work/params.cmake" \
  -P "$module" || fail "the fixture's discovery failed"
echo "include([=[$work/fixture_tests.cmake]=])" > "$work/CTestTestfile.cmake"
"$ctest" --test-dir "$work" -N --show-only=json-v1 > "$work/fixture.json"
"$fixture" --list --include-ignored --format terse | sed 's/: test$//' > "$work/fixture_names"
jq -r '.tests[] | (.name | ltrimstr("fixture/")) + "\t" + .command[3]' "$work/fixture.json" \
  | awk -F'\t' '$1 == $2 { print $1 }' | diff "$work/fixture_names" - \
  || fail "the fixture's names did not come through as the listing shows them"
grep -qF 'name with "quotes" & <markup>' "$work/fixture_names" \
  || fail "the fixture has no hostile name left to check"
jq -e --arg fixture "$fixture" '[.tests[] | .command[0:3] == [$fixture, "--include-ignored", "--exact"]
  and (.command | length) == 4 and (.properties[] | select(.name == "LABELS") | .value) == ["report"]]
  | all' "$work/fixture.json" >/dev/null || fail "the fixture's tests have other commands or labels"
jq -e '[.tests[] | (.properties[] | select(.name == "ENVIRONMENT_MODIFICATION") | .value)
  == ["QEL_OWN=set:1", "QEL_TEST_TOTAL_SHARDS=unset:", "QEL_TEST_SHARD_INDEX=unset:", "TEST_TOTAL_SHARDS=unset:",
      "TEST_SHARD_INDEX=unset:", "TEST_SHARD_STATUS_FILE=unset:", "QEL_TEST_RERUN=unset:"]] | all' \
  "$work/fixture.json" >/dev/null \
  || fail "the fixture's own environment changes are not kept before the shard settings are taken out"
grep -qF 'DEF_SOURCE_LINE [=[/src/blackbox/' "$work/fixture_tests.cmake" \
  || fail "source paths are not taken relative to the source root given"

# 3. Shard settings and a rerun cannot make a registered test lie. In the
#    environment of the build, discovery still registers every test (and a
#    durations file it cannot read does not stop it); in the environment of
#    ctest, all six run, each its one test, and none touches the status file.
#    The suite's own stand-ins run them, whatever QEL_RUNNER_DIR says.
echo '{ "type": "test", "name": "passed", "event": "ok" }' > "$work/no-failure.json"
shards=(QEL_TEST_TOTAL_SHARDS=4 QEL_TEST_SHARD_INDEX=3 TEST_TOTAL_SHARDS=4 TEST_SHARD_INDEX=3
        TEST_SHARD_STATUS_FILE="$work/shard-status" QEL_TEST_RERUN="$work/no-failure.json")
mkdir "$work/suite"
cat > "$work/suite_params.cmake" <<EOF
set(_prefix [=[hw/]=])
set(_select_args [=[--ignored]=])
set(_extra_args [=[--test-threads;1]=])
set(_source_root [=[/src]=])
set(_discovery_timeout [=[60]=])
set(_properties [=[TIMEOUT;6]=])
set(_tests_file [=[$work/suite/suite_tests.cmake]=])
EOF
env "${shards[@]}" QEL_TEST_DURATIONS="$work/no-such-file" "$cmake" -D "QEL_DISCOVERY_EXECUTABLE=$suite" \
  -D "QEL_DISCOVERY_PARAMS=$work/suite_params.cmake" -P "$module" || fail "discovery in a sharded build failed"
registered=$(grep -c '^add_test' "$work/suite/suite_tests.cmake" || true)
[ "$registered" -eq 6 ] || fail "discovery in a sharded build registered $registered tests, not 6"
echo "include([=[$work/suite/suite_tests.cmake]=])" > "$work/suite/CTestTestfile.cmake"
env -u QEL_RUNNER_DIR "${shards[@]}" "$ctest" --test-dir "$work/suite" -V > "$work/sharded.out" 2>&1 \
  || fail "the hardware tests failed with shard settings in ctest's environment"
[ "$(grep -c 'test result: ok. 1 passed; 0 failed' "$work/sharded.out")" -eq 6 ] \
  || fail "with shard settings in ctest's environment, not every test ran its test"
[ ! -e "$work/shard-status" ] || fail "a registered test touched the shard status file"

# 4. CTest's time limit (6 s) reaches a runner that hangs as its deadline:
#    SIGTERM after 6 s less its grace period (0.5 s) and 2 s, so the test
#    fails before ctest would kill it, and the report file says why. A time
#    limit of the user's own wins.
for own in "" 1; do
  report=$work/limit$own.xml
  start=$(date +%s%N)
  env -u QEL_RUNNER_DIR ${own:+QEL_RUNNER_TIMEOUT=$own} QEL_STANDIN_HANG=1 QEL_RUNNER_GRACE_MS=500 \
    QEL_TEST_REPORT="junit:$report" "$ctest" --test-dir "$work/suite" -R 'hw/generated_host_exchange_graph' \
    > "$work/limit.out" 2>&1 && fail "a runner that hangs passed"
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  if ! grep -q '(Failed)' "$work/limit.out" || grep -q 'Timeout' "$work/limit.out"; then
    fail "a runner that hangs was not failed by the suite before ctest's time limit: $(cat "$work/limit.out")"
  fi
  [ "$elapsed_ms" -lt 6000 ] || fail "the hanging runner was ended after ${elapsed_ms} ms, not before 6 s"
  xmllint --noout "$report" || fail "the report file after the time limit is not XML"
  message=$(xmllint --xpath 'string(//testcase/failure/@message)' "$report")
  limit='3\.[0-9]+'
  [ -n "$own" ] && limit=$own
  grep -qE "^K310 host test runner failed with no exit within $limit s, then signal: 15 \(SIGTERM\)$" <<< "$message" \
    || fail "the report file holds \"$message\", not the time-limit text"
done

# 5. A listing that fails fails the build step, and leaves no tests file.
sed -i "s|fixture_tests.cmake|false_tests.cmake|" "$work/params.cmake"
if "$cmake" -D QEL_DISCOVERY_EXECUTABLE=/bin/false -D "QEL_DISCOVERY_PARAMS=$work/params.cmake" \
     -P "$module" >/dev/null 2>&1; then
  fail "discovery of a program whose listing fails succeeded"
fi
[ ! -e "$work/false_tests.cmake" ] || fail "a failed discovery wrote a tests file"

[ "$failures" -eq 0 ] && echo "test discovery: all checks passed"
exit $((failures > 0))
