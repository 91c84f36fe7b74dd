# Configures a small project that only includes cmake/PredefinedKeys.cmake, with several
# values of QUORL_PREDEFINED_KEYS, and checks what the configure step does with each.
# Run with -D SOURCE_DIR=<project> -D WORK_DIR=<scratch folder>.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/project")
file(WRITE "${WORK_DIR}/project/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.25)\nproject(keys NONE)\n"
     "list(APPEND CMAKE_MODULE_PATH \"${SOURCE_DIR}/cmake\")\ninclude(PredefinedKeys)\n")

set(valid "00112233445566778899AABBCCDDEEFF;0123456789abcdef0123456789abcdef;ffffffffffffffffffffffffffffffff;000102030405060708090a0b0c0d0e0f")

function(configure name keys out_result out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK_DIR}/project" -B "${WORK_DIR}/${name}"
                          "-DQUORL_PREDEFINED_KEYS=${keys}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

function(expect_failure name keys message_part)
  configure(${name} "${keys}" result output)
  if(result EQUAL 0)
    message(FATAL_ERROR "${name}: configure accepted a malformed value")
  endif()
  string(FIND "${output}" "${message_part}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${name}: expected \"${message_part}\" in:\n${output}")
  endif()
  string(FIND "${output}" "00112233" leaked)
  if(NOT leaked EQUAL -1)
    message(FATAL_ERROR "${name}: the message shows key digits:\n${output}")
  endif()
endfunction()

expect_failure(three "00112233445566778899AABBCCDDEEFF;00112233445566778899AABBCCDDEEF0;00112233445566778899AABBCCDDEEF1" "must hold 4 keys")
expect_failure(five "${valid};00112233445566778899AABBCCDDEEF0" "must hold 4 keys")
expect_failure(short "00112233445566778899AABBCCDDEEF;0123456789abcdef0123456789abcdef;ffffffffffffffffffffffffffffffff;000102030405060708090a0b0c0d0e0f" "key 1 has 31 hexadecimal digits")
expect_failure(nonhex "00112233445566778899AABBCCDDEEFF;0123456789abcdef0123456789abcdeg;ffffffffffffffffffffffffffffffff;000102030405060708090a0b0c0d0e0f" "key 2 has characters other than hexadecimal digits")
expect_failure(empty_item "00112233445566778899AABBCCDDEEFF;;ffffffffffffffffffffffffffffffff;000102030405060708090a0b0c0d0e0f" "key 2 has 0 hexadecimal digits")

configure(valid "${valid}" result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "valid: configure failed:\n${output}")
endif()
file(READ "${WORK_DIR}/valid/generated/quorl/quorl_predefined_keys.inc" inc)
string(FIND "${inc}" "{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, }}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "valid: the first key is not in the generated file:\n${inc}")
endif()

# Empty: keys are generated once, reported, and kept by the next configure.
configure(random "" result output)
string(FIND "${output}" "generated four random built-in keys" found)
if(NOT result EQUAL 0 OR found EQUAL -1)
  message(FATAL_ERROR "random: expected generated keys:\n${output}")
endif()
file(READ "${WORK_DIR}/random/generated/quorl/quorl_predefined_keys.inc" first)
configure(random "" result output)
string(FIND "${output}" "using this build tree's random built-in keys" found)
file(READ "${WORK_DIR}/random/generated/quorl/quorl_predefined_keys.inc" second)
if(NOT result EQUAL 0 OR found EQUAL -1 OR NOT first STREQUAL second)
  message(FATAL_ERROR "random: the second configure did not keep the keys:\n${output}")
endif()
string(REGEX MATCHALL "{{[^}]*}}" keys "${first}")
list(REMOVE_DUPLICATES keys)
list(LENGTH keys count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "random: expected four different keys:\n${first}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
