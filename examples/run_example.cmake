# SPDX-License-Identifier: MIT
# Runs one example for ctest (see CMakeLists.txt): cmake -DPROGRAM=... -DARGS=a|b -DDIR=...
# -DSTATUS=N -DEXPECT=PREFIX [-DCOPY=FILE] [-DRESULT=NAME -DEXPECT_RESULT=FILE] -P run_example.cmake
# With COPY, DIR is made afresh and FILE copied into it first; with RESULT, the file NAME in DIR
# must afterwards have EXPECT_RESULT's content.
cmake_minimum_required(VERSION 3.21)

string(REPLACE "|" ";" args "${ARGS}")
if(DEFINED COPY)
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  file(COPY "${COPY}" DESTINATION "${DIR}")
endif()
execute_process(COMMAND "${PROGRAM}" ${args} WORKING_DIRECTORY "${DIR}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(problems "")
if(NOT status STREQUAL "${STATUS}")
  string(APPEND problems "exit status ${status}, expected ${STATUS}\n")
endif()
# expect_text(WHAT TEXT SUFFIX): TEXT must be the content of EXPECT.SUFFIX, or empty without one.
function(expect_text what text suffix)
  set(expected "")
  if(EXISTS "${EXPECT}.${suffix}")
    file(READ "${EXPECT}.${suffix}" expected)
  endif()
  if(NOT text STREQUAL expected)
    set(problems "${problems}${what}:\n${text}expected:\n${expected}" PARENT_SCOPE)
  endif()
endfunction()
expect_text("standard output" "${out}" out)
expect_text("standard error" "${err}" err)
if(DEFINED RESULT)
  file(READ "${DIR}/${RESULT}" result)
  file(READ "${EXPECT_RESULT}" expected_result)
  if(NOT result STREQUAL expected_result)
    string(APPEND problems "${RESULT} afterwards:\n${result}expected:\n${expected_result}")
  endif()
endif()
if(problems)
  message(FATAL_ERROR "${PROGRAM} ${args}\n${problems}")
endif()
