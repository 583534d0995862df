# ClosedLink.cmake - each level of the runner (cmake/levels.txt) linked whole into a small program of its own,
# with only the levels below it and the system libraries, so a call from a level into one above fails the link
# naming the symbol. The programs that use the levels never show such a call: they pull from a static library
# only the objects they need, and a level's upward call links whenever the program has the level above anyway.
#
# The levels are given to the linker as their archive files, not as targets, so a link dependency a level's
# CMakeLists gives it (even an upward one) never comes along.

# qel_closed_links() - a program closed_link/<name> for each line of cmake/levels.txt.
function(qel_closed_links)
  set(map "${PROJECT_SOURCE_DIR}/cmake/levels.txt")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${map}")
  file(STRINGS "${map}" lines REGEX "^[0-9]")
  set(levels "")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "[^ \t]+" fields "${line}")
    list(LENGTH fields count)
    if(count LESS 4)
      message(FATAL_ERROR "cmake/levels.txt: `${line}`, should be: number name library paths...")
    endif()
    list(GET fields 0 number)
    list(GET fields 1 name)
    list(GET fields 2 library)
    if(NOT TARGET ${library})
      message(FATAL_ERROR "cmake/levels.txt: level ${name}'s library `${library}` is no target of the build")
    endif()
    list(APPEND levels "${number}:${name}:${library}")
  endforeach()
  # Highest level first, so that each archive comes before the ones it calls into.
  list(SORT levels COMPARE NATURAL ORDER DESCENDING)
  foreach(level IN LISTS levels)
    string(REPLACE ":" ";" level "${level}")
    list(GET level 0 number)
    list(GET level 1 name)
    list(GET level 2 library)
    qel_closed_link(${name} ${library} ${number} "${levels}")
  endforeach()
endfunction()

# qel_closed_link(<name> <library> <number> <levels>) - the program of one level: its library whole, then the
# libraries of the levels numbered below it (NUMBER:NAME:LIBRARY items, highest first).
function(qel_closed_link name library number levels)
  set(target closed_link_${name})
  add_executable(${target} "${PROJECT_SOURCE_DIR}/cmake/closed_link_main.cpp")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/closed_link"
                                             OUTPUT_NAME ${name})
  set(below "")
  foreach(level IN LISTS levels)
    string(REPLACE ":" ";" level "${level}")
    list(GET level 0 below_number)
    list(GET level 2 below_library)
    if(below_number LESS number)
      list(APPEND below "$<TARGET_FILE:${below_library}>")
      add_dependencies(${target} ${below_library})
    endif()
  endforeach()
  add_dependencies(${target} ${library})
  target_link_libraries(${target} PRIVATE
    -Wl,--whole-archive "$<TARGET_FILE:${library}>" -Wl,--no-whole-archive ${below} Threads::Threads)
endfunction()
