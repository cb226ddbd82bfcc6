# Registers the cases of a GoogleTest executable with ctest as one test per
# suite (one process runs every case of the suite) instead of one per case.
# A test process of the sanitizer build costs 0.2-1 s of a core to start and
# end, more than most cases; the cases of a suite share a fixture and are
# written to run one after the other. Suites named in PER_CASE keep one
# process per case (cases that rely on a process of their own: a mapping or
# a singleton kept for the process's life). With WHOLE, every other suite
# runs in one process: the executable whole.
#
# EXCLUDE names cases (Suite.Case) that are not run at all: the cases a
# cross build's emulator cannot run (tests/emulator-excluded.txt).
#
# Run by ctest before the tests (the include file that panel_gtest writes),
# again whenever the executable is newer than the list it made.

cmake_minimum_required(VERSION 3.25)

function(panel_add_suite_tests)
  cmake_parse_arguments(A "" "EXECUTABLE;WORKING_DIR;CTEST_FILE;DISCOVERY_TIMEOUT;CASE_TIMEOUT;TIMEOUT_MARGIN;WHOLE"
                        "EXECUTOR;PROPERTIES;PER_CASE;EXCLUDE" ${ARGN})
  execute_process(
    COMMAND ${A_EXECUTOR} "${A_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${A_WORKING_DIR}"
    TIMEOUT ${A_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${A_EXECUTABLE} failed (${result}):\n${output}")
  endif()

  # Suites and their cases, in the executable's order. Names are made of
  # identifiers, '/' and digits (no brackets or semicolons).
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #.][^ #]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      string(MAKE_C_IDENTIFIER "${suite}" key)
      set(cases_${key} "")
    elseif(line MATCHES "^  ([^ #]+)" AND suite)
      list(APPEND cases_${key} "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  # ctest's time-out, a last resort: each case ends itself at its bound
  # (PANEL_CASE_BOUND in the properties); the margin is the process's start
  # and end.
  math(EXPR case_timeout "${A_CASE_TIMEOUT} + ${A_TIMEOUT_MARGIN}")

  # Excluded cases: the negative part of every filter.
  string(JOIN ":" excluded ${A_EXCLUDE})
  set(script "")
  set(whole_cases 0)
  set(whole_excluded "")
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" key)
    list(LENGTH cases_${key} count)
    if(count EQUAL 0)
      continue()
    endif()
    if(suite IN_LIST A_PER_CASE)
      foreach(case IN LISTS cases_${key})
        set(name "${suite}.${case}")
        if(name IN_LIST A_EXCLUDE)
          continue()
        endif()
        string(APPEND script
          "add_test([==[${name}]==] ${A_EXECUTOR} [==[${A_EXECUTABLE}]==] [==[--gtest_filter=${name}]==])\n"
          "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIR}]==]"
          " TIMEOUT ${case_timeout} ${A_PROPERTIES})\n")
      endforeach()
      list(APPEND whole_excluded "${suite}.*")
    elseif(A_WHOLE)
      math(EXPR whole_cases "${whole_cases} + ${count}")
    else()
      # The suite's bound is its cases' bounds together.
      math(EXPR timeout "${A_CASE_TIMEOUT} * ${count} + ${A_TIMEOUT_MARGIN}")
      set(filter "${suite}.*")
      if(excluded)
        string(APPEND filter "-${excluded}")
      endif()
      string(APPEND script
        "add_test([==[${suite}]==] ${A_EXECUTOR} [==[${A_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIR}]==]"
        " TIMEOUT ${timeout} ${A_PROPERTIES})\n")
    endif()
  endforeach()
  if(whole_cases GREATER 0)
    # Every other suite in one process, in the executable's order.
    get_filename_component(whole_name "${A_EXECUTABLE}" NAME)
    string(JOIN ":" filter ${whole_excluded} ${A_EXCLUDE})
    if(filter)
      set(filter "-${filter}")
    else()
      set(filter "*")
    endif()
    math(EXPR timeout "${A_CASE_TIMEOUT} * ${whole_cases} + ${A_TIMEOUT_MARGIN}")
    string(APPEND script
      "add_test([==[${whole_name}]==] ${A_EXECUTOR} [==[${A_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${whole_name}]==] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIR}]==]"
      " TIMEOUT ${timeout} ${A_PROPERTIES})\n")
  endif()
  file(WRITE "${A_CTEST_FILE}" "${script}")
endfunction()
