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
set(expected_out "")
if(EXISTS "${EXPECT}.out")
  file(READ "${EXPECT}.out" expected_out)
endif()
if(NOT out STREQUAL expected_out)
  string(APPEND problems "standard output:\n${out}expected:\n${expected_out}")
endif()
set(expected_err "")
if(EXISTS "${EXPECT}.err")
  file(READ "${EXPECT}.err" expected_err)
endif()
if(NOT err STREQUAL expected_err)
  string(APPEND problems "standard error:\n${err}expected:\n${expected_err}")
endif()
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
