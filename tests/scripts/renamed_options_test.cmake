# Configures a small project that includes cmake/RenamedOptions.cmake, with the build options'
# old TESSIK_ names on the command line and in an older tree's cache, and checks that the old
# name stops the configure step or hands its value on.
# Run with -D SOURCE_DIR=<project> -D WORK_DIR=<scratch folder>.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/project")
file(WRITE "${WORK_DIR}/project/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.25)\nproject(options NONE)\n"
     "list(APPEND CMAKE_MODULE_PATH \"${SOURCE_DIR}/cmake\")\ninclude(RenamedOptions)\n"
     [=[
foreach(name TK_BUILD_TOOLS TK_BUILD_TESTS TK_BUILD_BENCH TK_PACKAGE_MAINTAINER)
  message(STATUS "value ${name}=$CACHE{${name}}")
endforeach()
]=])

function(configure name out_result out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK_DIR}/project" -B "${WORK_DIR}/${name}" ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# CMake wraps the lines of a message; the search joins them again.
function(expect_in name output part)
  string(REGEX REPLACE "[ \n]+" " " joined "${output}")
  string(FIND "${joined}" "${part}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${name}: expected \"${part}\" in:\n${output}")
  endif()
endfunction()

# (case name, old name given, what the message must say), each on a fresh tree.
set(refused
    "tools|-DTESSIK_BUILD_TOOLS=OFF|\"-DTK_BUILD_TOOLS=OFF\""
    "testing|-DTESSIK_BUILD_TESTING=OFF|\"-DTK_BUILD_TESTS=OFF\" \"-DTK_BUILD_BENCH=OFF\""
    "manpages|-DTESSIK_BUILD_MANPAGES=OFF|\"-DTK_BUILD_MANPAGES=OFF\""
    "maintainer|-DTESSIK_PACKAGE_MAINTAINER=a <a@example.org>|\"-DTK_PACKAGE_MAINTAINER=a <a@example.org>\""
    "service|-DTESSIK_INSTALL_SERVICE=ON|\"-DTK_INSTALL_SERVICE=ON\"")
foreach(case IN LISTS refused)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 setting)
  list(GET case 2 message_part)
  configure(${name} result output "${setting}")
  if(result EQUAL 0)
    message(FATAL_ERROR "${name}: configure accepted ${setting}:\n${output}")
  endif()
  expect_in(${name} "${output}" "${message_part}")
endforeach()

# A typed entry stands for what an option of an earlier configure left in the cache.
configure(older result output -DTESSIK_BUILD_TOOLS:BOOL=OFF -DTESSIK_BUILD_TESTING:BOOL=OFF
          -DTK_BUILD_TESTS:BOOL=ON "-DTESSIK_PACKAGE_MAINTAINER:STRING=b <b@example.org>")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "older: configure failed:\n${output}")
endif()
foreach(part "value TK_BUILD_TOOLS=OFF" "value TK_BUILD_TESTS=OFF" "value TK_BUILD_BENCH=OFF"
             "value TK_PACKAGE_MAINTAINER=b <b@example.org>")
  expect_in(older "${output}" "${part}")
endforeach()
file(READ "${WORK_DIR}/older/CMakeCache.txt" cache)
string(FIND "${cache}" "TESSIK_" stale)
if(NOT stale EQUAL -1)
  message(FATAL_ERROR "older: an old name stayed in the cache:\n${cache}")
endif()

# The new name set beside an older tree's entry keeps its own value; testing switched on
# before leaves tests and benchmarks as they were chosen.
configure(both result output -DTESSIK_BUILD_TOOLS:BOOL=ON -DTK_BUILD_TOOLS=OFF
          -DTESSIK_BUILD_TESTING:BOOL=ON -DTK_BUILD_BENCH:BOOL=OFF)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "both: configure failed:\n${output}")
endif()
foreach(part "value TK_BUILD_TOOLS=OFF" "value TK_BUILD_TESTS=ON" "value TK_BUILD_BENCH=OFF")
  expect_in(both "${output}" "${part}")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
