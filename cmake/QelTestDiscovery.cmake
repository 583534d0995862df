# QelTestDiscovery.cmake - registers with CTest the tests of an executable
# built on the test runner, as its own listing names them after each build.
#
#   include(QelTestDiscovery)
#   qel_discover_tests(<target>
#     [PREFIX <text>]            CTest name of a test: <PREFIX><test name>;
#                                default "<target>/"
#     [SELECT_ARGS <arg>...]     what the listing and every test select;
#                                default --ignored
#     [EXTRA_ARGS <arg>...]      appended to each test's command line;
#                                default --test-threads 1
#     [SOURCE_ROOT <dir>]        the directory the listed source paths are
#                                relative to; default PROJECT_SOURCE_DIR
#     [DISCOVERY_TIMEOUT <s>]    time the listing may take; default 60
#     [SIGNAL_GRACE_PERIOD <s>]  with CMake 3.27 or later, the time between
#                                CTest's SIGTERM at a test's TIMEOUT and its
#                                SIGKILL (1 to 60); default 7, room for the
#                                runner's default QEL_RUNNER_GRACE_MS and 2 s
#     [PROPERTIES <name> <value>...])  set on every test (one value each)
#
# Every test <name> the listing shows becomes the CTest test <PREFIX><name>
# running `<target> <SELECT_ARGS> --exact <name> <EXTRA_ARGS>`, with the test
# property DEF_SOURCE_LINE set to "<SOURCE_ROOT>/<source path>:<line>" (what
# IDEs use to go to a test) and the PROPERTIES given.
#
# A registered test runs exactly that one test, whatever shard settings the
# environment holds: the listing runs without them, and every test has them
# taken out of its environment (ENVIRONMENT_MODIFICATION): the pair
# QEL_TEST_TOTAL_SHARDS/QEL_TEST_SHARD_INDEX, the build system's pair
# TEST_TOTAL_SHARDS/TEST_SHARD_INDEX and TEST_SHARD_STATUS_FILE. Otherwise a
# test of another shard would pass having run nothing. QEL_TEST_RERUN is taken
# out the same way, since a test the earlier run did not fail would pass
# having run nothing too.
#
# With a TIMEOUT among the PROPERTIES, a test's end at that limit is the
# runner's to report: every test gets QEL_OUTER_TIMEOUT=<TIMEOUT>, from which
# the runner gives its child processes a deadline that leaves room for their
# grace period and 2 s before the limit (unless QEL_RUNNER_TIMEOUT sets their
# limit), so that the test fails with its time-limit text and its report
# files are complete. With CMake 3.27 or later, CTest also ends a test at its
# TIMEOUT with SIGTERM, and with SIGKILL only SIGNAL_GRACE_PERIOD later
# (TIMEOUT_SIGNAL_NAME, TIMEOUT_SIGNAL_GRACE_PERIOD); older versions kill at
# once.
#
# The listing runs as a post-build step of <target>, so the names always come
# from the executable just built. It is the JSON listing
# (`--list -Z unstable-options --format json`, with QEL_TEST_EXPERIMENTAL
# set), the one that carries each test's source position. Until <target> has
# been built, CTest shows one failing test <target>_NOT_BUILT instead.
#
# The same file is also the post-build step's script (cmake -P), which writes
# <target>_tests.cmake in the target's binary directory.

# A bracket argument that holds `text` as it is.
function(_qel_bracket out text)
  set(eq "=")
  while(text MATCHES "]${eq}]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${text}]${eq}]" PARENT_SCOPE)
endfunction()

# Bracket arguments for a list, each after a space.
function(_qel_brackets out)
  set(quoted "")
  foreach(item IN LISTS ARGN)
    _qel_bracket(q "${item}")
    string(APPEND quoted " ${q}")
  endforeach()
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

# The shard settings a registered test and the listing run without.
set(_QEL_SHARD_VARIABLES
  QEL_TEST_TOTAL_SHARDS QEL_TEST_SHARD_INDEX TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE)

# The value of the property `name` among the PROPERTIES pairs, or "".
function(_qel_property_value out name)
  set(value "")
  list(LENGTH _properties n)
  set(i 0)
  while(i LESS n)
    list(GET _properties ${i} key)
    math(EXPR i "${i} + 1")
    if(key STREQUAL name)
      list(GET _properties ${i} value)
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The PROPERTIES pairs without ENVIRONMENT_MODIFICATION, whose value
# _qel_run_environment takes.
function(_qel_other_properties out)
  set(others "")
  list(LENGTH _properties n)
  set(i 0)
  while(i LESS n)
    math(EXPR j "${i} + 1")
    list(GET _properties ${i} key)
    list(GET _properties ${j} value)
    if(NOT key STREQUAL "ENVIRONMENT_MODIFICATION")
      list(APPEND others "${key}" "${value}")
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  set(${out} "${others}" PARENT_SCOPE)
endfunction()

# ENVIRONMENT_MODIFICATION of every test, as a list: the one given in the
# PROPERTIES, then no shard settings and no rerun, and CTest's time limit for
# the runner to keep within.
function(_qel_run_environment out)
  _qel_property_value(items ENVIRONMENT_MODIFICATION)
  foreach(var IN LISTS _QEL_SHARD_VARIABLES ITEMS QEL_TEST_RERUN)
    list(APPEND items "${var}=unset:")
  endforeach()
  _qel_property_value(timeout TIMEOUT)
  if(NOT timeout STREQUAL "")
    list(APPEND items "QEL_OUTER_TIMEOUT=set:${timeout}")
  endif()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

# The properties that make CTest end a test at its TIMEOUT with SIGTERM, as
# " NAME value" pairs: with a TIMEOUT and CMake 3.27 or later, else "".
function(_qel_timeout_signal out)
  _qel_property_value(timeout TIMEOUT)
  set(signal "")
  if(NOT timeout STREQUAL "" AND CMAKE_VERSION VERSION_GREATER_EQUAL 3.27)
    set(signal " TIMEOUT_SIGNAL_NAME SIGTERM TIMEOUT_SIGNAL_GRACE_PERIOD ${_signal_grace_period}")
  endif()
  set(${out} "${signal}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # --------------------------------------------------------------- post-build
  include("${QEL_DISCOVERY_PARAMS}")
  if(NOT DEFINED _signal_grace_period)
    set(_signal_grace_period 7)
  endif()

  # Every test of the executable, whatever shard the environment of the build
  # names; a durations file only matters to shards, and a rerun's file would
  # leave out the tests that passed.
  set(unset_shards "")
  foreach(var IN LISTS _QEL_SHARD_VARIABLES ITEMS QEL_TEST_DURATIONS QEL_TEST_RERUN)
    list(APPEND unset_shards "--unset=${var}")
  endforeach()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env ${unset_shards} QEL_TEST_EXPERIMENTAL=1
            "${QEL_DISCOVERY_EXECUTABLE}" --list ${_select_args} -Z unstable-options --format json
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status
    TIMEOUT ${_discovery_timeout})
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR
      "Listing the tests of ${QEL_DISCOVERY_EXECUTABLE} failed (${status}):\n${errors}${listing}")
  endif()

  # One JSON object a line, each flat (no arrays): ';', '[' and ']' stand only
  # inside its strings, where their escapes read back the same. Escaped, the
  # lines make a CMake list (which would not split inside brackets).
  string(REPLACE ";" "\\u003b" listing "${listing}")
  string(REPLACE "[" "\\u005b" listing "${listing}")
  string(REPLACE "]" "\\u005d" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  _qel_brackets(select_q ${_select_args})
  _qel_brackets(extra_q ${_extra_args})
  _qel_other_properties(other_properties)
  _qel_brackets(properties_q ${other_properties})
  _qel_run_environment(environment)
  _qel_bracket(environment_q "${environment}")
  _qel_timeout_signal(signal_q)
  _qel_bracket(exe_q "${QEL_DISCOVERY_EXECUTABLE}")
  set(script "# Written by QelTestDiscovery.cmake from the listing of ${QEL_DISCOVERY_EXECUTABLE}\n")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(JSON event ERROR_VARIABLE bad GET "${line}" event)
    if(bad)
      message(FATAL_ERROR "Unexpected line in the listing of ${QEL_DISCOVERY_EXECUTABLE}:\n${line}")
    endif()
    if(NOT event STREQUAL "discovered")
      continue()
    endif()
    string(JSON name GET "${line}" name)
    string(JSON source GET "${line}" source_path)
    string(JSON start_line GET "${line}" start_line)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${_source_root}" NORMALIZE)
    _qel_bracket(test_q "${_prefix}${name}")
    _qel_bracket(name_q "${name}")
    _qel_bracket(where_q "${source}:${start_line}")
    string(APPEND script
      "add_test(${test_q} ${exe_q}${select_q} --exact ${name_q}${extra_q})\n"
      "set_tests_properties(${test_q} PROPERTIES DEF_SOURCE_LINE ${where_q}${properties_q}${signal_q}"
      " ENVIRONMENT_MODIFICATION ${environment_q})\n")
  endforeach()

  # Replaced in one step, so CTest never reads half a file.
  file(WRITE "${_tests_file}.new" "${script}")
  file(RENAME "${_tests_file}.new" "${_tests_file}")
  return()
endif()

# ------------------------------------------------------------------ configure
set(_QEL_DISCOVERY_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(qel_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;SOURCE_ROOT;DISCOVERY_TIMEOUT;SIGNAL_GRACE_PERIOD"
                        "SELECT_ARGS;EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qel_discover_tests: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED arg_PREFIX)
    set(arg_PREFIX "${target}/")
  endif()
  if(NOT DEFINED arg_SELECT_ARGS)
    set(arg_SELECT_ARGS --ignored)
  endif()
  if(NOT DEFINED arg_EXTRA_ARGS)
    set(arg_EXTRA_ARGS --test-threads 1)
  endif()
  if(NOT DEFINED arg_SOURCE_ROOT)
    set(arg_SOURCE_ROOT "${PROJECT_SOURCE_DIR}")
  endif()
  if(NOT DEFINED arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()
  if(NOT DEFINED arg_SIGNAL_GRACE_PERIOD)
    set(arg_SIGNAL_GRACE_PERIOD 7)
  endif()
  if(NOT arg_SIGNAL_GRACE_PERIOD MATCHES "^([1-9]|[1-5][0-9]|60)$")
    message(FATAL_ERROR "qel_discover_tests: SIGNAL_GRACE_PERIOD is `${arg_SIGNAL_GRACE_PERIOD}`, should be 1 to 60")
  endif()
  list(LENGTH arg_PROPERTIES n)
  math(EXPR odd "${n} % 2")
  if(odd)
    message(FATAL_ERROR "qel_discover_tests: PROPERTIES takes name and value pairs")
  endif()

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(tests_file "${base}_tests.cmake")
  set(params_file "${base}_discovery.cmake")
  set(params "")
  foreach(var prefix select_args extra_args source_root discovery_timeout signal_grace_period properties)
    string(TOUPPER "${var}" upper)
    _qel_bracket(value_q "${arg_${upper}}")
    string(APPEND params "set(_${var} ${value_q})\n")
  endforeach()
  _qel_bracket(tests_file_q "${tests_file}")
  string(APPEND params "set(_tests_file ${tests_file_q})\n")
  file(WRITE "${params_file}" "${params}")
  # Changed settings, or a changed script, change the post-build command, so
  # the target is linked and listed again.
  file(MD5 "${_QEL_DISCOVERY_SCRIPT}" script_hash)
  string(MD5 params_hash "${params}${script_hash}")

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
            -D "QEL_DISCOVERY_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "QEL_DISCOVERY_PARAMS=${params_file}"
            -D "QEL_DISCOVERY_PARAMS_HASH=${params_hash}"
            -P "${_QEL_DISCOVERY_SCRIPT}"
    BYPRODUCTS "${tests_file}"
    VERBATIM)

  set(include_file "${base}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
