# K310Cards.cmake - how the hardware tests reach the machine's cards under
# CTest: one lock for the one card, or CTest resource groups over a pool.
#
#   include(K310Cards)
#   qel_k310_card_properties(<out> "<cards>" <dir>)
#
# With <cards> empty, <out> is `RESOURCE_LOCK K310`: the tests take turns.
# Otherwise <cards> lists the card ids, separated by commas (each 1 to 32
# lowercase letters, digits or `_`, what CTest accepts as a resource id; none
# twice); <out> is
# `RESOURCE_GROUPS k310:1` (each test asks for one card) and <dir> gets the
# resource specification file k310-resources.json, one `k310` resource per
# card with one slot each, for `ctest --resource-spec-file`. The suite reads
# the card CTest allocates to a test as a pool of that one card.
#
# As a script (cmake -D QEL_K310_CARDS=... -D QEL_K310_RESOURCES_DIR=... -P
# K310Cards.cmake) it writes the file alone.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_policy(VERSION 3.25)
endif()

function(qel_k310_card_properties out cards dir)
  if(cards STREQUAL "")
    set(${out} RESOURCE_LOCK K310 PARENT_SCOPE)
    return()
  endif()
  set(bad "")
  if(cards MATCHES "(^,|,,|,$)")
    set(bad "an empty card id")
  endif()
  string(REPLACE "," ";" ids "${cards}")
  set(seen "")
  set(entries "")
  foreach(id IN LISTS ids)
    string(LENGTH "${id}" length)
    if(NOT id MATCHES "^[a-z0-9_]+$" OR length GREATER 32)
      set(bad "`${id}` is not a card id")
    elseif(id IN_LIST seen)
      set(bad "`${id}` twice")
    endif()
    list(APPEND seen "${id}")
    list(APPEND entries "{\"id\": \"${id}\", \"slots\": 1}")
  endforeach()
  if(NOT bad STREQUAL "")
    message(FATAL_ERROR "QEL_K310_CARDS is `${cards}`, should be card ids separated by commas, each 1 to 32 "
                        "lowercase letters, digits or `_` (what CTest accepts), none twice (${bad})")
  endif()
  list(JOIN entries ",\n      " joined)
  file(WRITE "${dir}/k310-resources.json"
    "{\n  \"version\": {\"major\": 1, \"minor\": 0},\n  \"local\": [\n    {\"k310\": [\n      ${joined}\n    ]}\n  ]\n}\n")
  set(${out} RESOURCE_GROUPS "k310:1" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  qel_k310_card_properties(properties "${QEL_K310_CARDS}" "${QEL_K310_RESOURCES_DIR}")
endif()
