# Helpers that give every deliverable the same shape.
#
# The four libraries call one another in a cycle (libbasics, libstore,
# libkitcore, libmsgkit); their calls resolve only in a program that links all
# four. So a library links only what its own description says, and every
# program, plug-in and test executable links all four, once the whole tree is
# known (panel_finalize_links at the end of the top-level CMakeLists.txt).

set_property(GLOBAL PROPERTY PANEL_CORE_LIBS "")
set_property(GLOBAL PROPERTY PANEL_LINK_ALL "")
# What goes onto the board: the libraries, the programs and the plug-in (the
# target panel_deliverables builds them and what they link, nothing else).
set_property(GLOBAL PROPERTY PANEL_DELIVERABLES "")

# The test cases a cross build's emulator cannot run, each with its reason
# (tests/emulator-excluded.txt: "Suite.Case  reason", # starts a comment):
# they are left out of the cross build's ctest, and listed by the command
# that runs it.
set(PANEL_EMULATOR_EXCLUDED "")
if(CMAKE_CROSSCOMPILING)
  set(_panel_excluded_file ${CMAKE_CURRENT_LIST_DIR}/../tests/emulator-excluded.txt)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_panel_excluded_file})
  file(STRINGS ${_panel_excluded_file} _panel_excluded_lines REGEX "^[^# ]")
  foreach(_line IN LISTS _panel_excluded_lines)
    string(REGEX MATCH "^[^ ]+" _case "${_line}")
    list(APPEND PANEL_EMULATOR_EXCLUDED "${_case}")
  endforeach()
endif()

# A cross build's tests run some programs of this machine rather than the
# target's: the runners (guard, namespaces, emulator), which act on this
# machine, and what the emulator cannot run. They come from this machine's
# build of the test preset (PANEL_HOST_BUILD_DIR), under the same target
# names. PATH is the program's path in that build.
if(CMAKE_CROSSCOMPILING AND PANEL_BUILD_TESTS)
  set(PANEL_HOST_BUILD_DIR "" CACHE PATH "This machine's test build (build/test), whose runners a cross build's tests use")
endif()
function(panel_host_program name path)
  if(NOT EXISTS "${PANEL_HOST_BUILD_DIR}/${path}")
    message(FATAL_ERROR "no ${path} of this machine in PANEL_HOST_BUILD_DIR (${PANEL_HOST_BUILD_DIR}): "
                        "build it there first (cmake --build --preset test --target ${name})")
  endif()
  add_executable(${name} IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${PANEL_HOST_BUILD_DIR}/${path}")
endfunction()

# A stand-in for an outside library of the board, or one of our own helpers
# under platform/: a shared library with its public headers in include/.
function(panel_platform_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# One of the four libraries of the system.
function(panel_core_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")  # the file is libbasics.so, not liblibbasics.so
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC panel_include ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  set_property(GLOBAL APPEND PROPERTY PANEL_CORE_LIBS ${name})
  set_property(GLOBAL APPEND PROPERTY PANEL_DELIVERABLES ${name})
endfunction()

# A program, the plug-in or a test executable: links all four libraries.
function(panel_link_all_core target)
  set_property(GLOBAL APPEND PROPERTY PANEL_LINK_ALL ${target})
endfunction()

# A program: its modules form the library <name>_core (the program's tests
# link it), and the executable is MAIN plus that library.
#   panel_program(periphd MAIN src/main.cpp SOURCES src/DevMgr.cpp ... LIBS ...)
#   TEST_ONLY: a program the tests build (not delivered).
function(panel_program name)
  cmake_parse_arguments(A "TEST_ONLY" "MAIN" "SOURCES;LIBS" ${ARGN})
  if(NOT A_MAIN)
    message(FATAL_ERROR "panel_program(${name}): MAIN is missing")
  endif()
  add_library(${name}_core STATIC ${A_SOURCES})
  target_include_directories(${name}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name}_core PUBLIC panel_include panel_program_frame ${A_LIBS})
  add_executable(${name} ${A_MAIN})
  target_link_libraries(${name} PRIVATE ${name}_core)
  panel_link_all_core(${name})
  if(NOT A_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY PANEL_DELIVERABLES ${name})
  endif()
endfunction()

# The plug-in: the same shape, with ENTRY (the functions its host looks up
# by name) built as a loadable module.
function(panel_plugin name)
  cmake_parse_arguments(A "" "ENTRY" "SOURCES;LIBS" ${ARGN})
  if(NOT A_ENTRY)
    message(FATAL_ERROR "panel_plugin(${name}): ENTRY is missing")
  endif()
  add_library(${name}_core STATIC ${A_SOURCES})
  target_include_directories(${name}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name}_core PUBLIC panel_include panel_program_frame ${A_LIBS})
  add_library(${name} MODULE ${A_ENTRY})
  set_target_properties(${name} PROPERTIES PREFIX "")
  # Every exported function of the core is the plug-in's, called or not.
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_core>")
  panel_link_all_core(${name})
  set_property(GLOBAL APPEND PROPERTY PANEL_DELIVERABLES ${name})
endfunction()

# A build or bench tool of our own (not a program of the panel).
function(panel_tool name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE panel_include ${A_LIBS})
  panel_link_all_core(${name})
endfunction()

# Test code (test executables and fixtures) is built with
# AddressSanitizer only: UndefinedBehaviorSanitizer, which roughly doubles a
# file's compile time, instruments the product code, where it finds faults.
# Its debug information is line tables only (-g1): enough for the
# sanitizers' symbolized stack traces, and cheaper to produce.
function(panel_test_code target)
  if(PANEL_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -g1)
  endif()
endfunction()

# The test runners (the guard and the namespaces around every test process)
# are small programs of their own that load none of our libraries: built
# without the sanitizers, their start, fork and end, which each of the
# ctest tests pays, cost little beside the sanitizer-built program they run.
function(panel_unsanitized target)
  if(PANEL_SANITIZE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    list(REMOVE_ITEM options -fsanitize=address,undefined -fno-sanitize-recover=undefined)
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
    get_target_property(options ${target} LINK_OPTIONS)
    list(REMOVE_ITEM options -fsanitize=address,undefined)
    set_target_properties(${target} PROPERTIES LINK_OPTIONS "${options}")
  endif()
endfunction()

# ctest's own time-out of a test is the bound of its cases together and
# this margin (the process's start and end around them): a last resort, for
# a test program that cannot end itself; each case's bound ends a hang first
# (PANEL_CASE_BOUND, below).
set(PANEL_CTEST_TIMEOUT_MARGIN 30)

# ctest's resources (the test preset's resourceSpecFile): the whole boards
# that may run at once, one per two cores of the machine that configured the
# tree (nproc: the cores this process may use), at least one. Beyond that
# boards do not share the cores, they thrash; below it a board leaves room
# for the light cases beside it.
if(PANEL_BUILD_TESTS)
  execute_process(COMMAND nproc OUTPUT_VARIABLE _panel_cores OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _panel_nproc_result)
  if(NOT _panel_nproc_result EQUAL 0 OR NOT _panel_cores MATCHES "^[0-9]+$")
    set(_panel_cores 2)
  endif()
  math(EXPR PANEL_BOARDS_AT_ONCE "${_panel_cores} / 2")
  if(PANEL_BOARDS_AT_ONCE LESS 1)
    set(PANEL_BOARDS_AT_ONCE 1)
  endif()
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/ctest-resources.json" CONTENT
       "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"boards\": [{\"id\": \"cores\", \"slots\": @PANEL_BOARDS_AT_ONCE@}]}]}\n"
       @ONLY)
endif()

# One GoogleTest executable per deliverable (or test area), labelled with it
# (LABELS: exactly one).
#   IPC_NAMESPACE  run it in a fresh IPC namespace with the queue limits of the
#                  board (tests/support/ipcns_run)
#   NET_NAMESPACE  run each test in a fresh network namespace with "rmnet_data0",
#                  an address and a default route (tests/support/netns_run)
#   RESOURCE_LOCK  ctest resource locks (for example "fullsize_queues")
#   TIMEOUT        the bound of each case in seconds (120 by default); the
#                  test program ends a case that runs past it, named
#                  (PANEL_CASE_BOUND, tests/support/src/CaseBound.cpp)
#   PROCESSORS     the ctest slots each of its tests counts for (ctest runs
#                  two tests per core)
#   WHOLE_BOARD    its cases run whole boards (a dozen programs that take
#                  about two cores' worth between them): each counts for two
#                  slots and takes one of the boards that may run at once
#                  (one per two cores, ctest-resources.json below); a case's
#                  bound is 300 s unless TIMEOUT says otherwise
#   Every suite is one ctest test, one process for its cases
#   (cmake/GTestSuites.cmake); a process per case instead:
#   PER_CASE       for the suites named (their cases need a fresh process)
#   EVERY_CASE     for every suite of the executable
#   WHOLE          one ctest for every suite not named in PER_CASE: the
#                  executable runs whole, its cases one after the other in
#                  one process (for the code that acts on the machine: a
#                  thread or state that outlives its case and reaches the
#                  machine shows there, under the guard)
#   Every run is under tests/support/machine_guard (a call that would change
#   this machine fails it), except with
#   NO_MACHINE_GUARD  the guard's own test, which starts the guard
#   In a cross build every test, and every program of the target it starts,
#   runs under the target's emulator (tests/support/emulator_run).
function(panel_gtest name)
  if(NOT PANEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "IPC_NAMESPACE;NET_NAMESPACE;EVERY_CASE;WHOLE;WHOLE_BOARD;NO_MACHINE_GUARD" "TIMEOUT;PROCESSORS"
                        "SOURCES;LIBS;LABELS;RESOURCE_LOCK;PER_CASE" ${ARGN})
  # One label, the deliverable's (a list would spill into the test
  # properties that follow it); folder labels such as "platform" are set on
  # the folder (top-level CMakeLists.txt).
  list(LENGTH A_LABELS label_count)
  if(NOT label_count EQUAL 1)
    message(FATAL_ERROR "panel_gtest(${name}): give exactly one label, not '${A_LABELS}'")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE panel_include ${A_LIBS} $<TARGET_NAME_IF_EXISTS:boardenv_testing>
                                        $<TARGET_NAME_IF_EXISTS:panel_gtest_machine_calls>
                                        $<TARGET_NAME_IF_EXISTS:panel_gtest_case_bound>
                                        GTest::gmock GTest::gtest_main)
  # Every test case starts its executable anew: as a position-dependent
  # executable it has no relative relocations to apply at each start (a
  # sanitizer build of a large test file has hundreds of thousands).
  target_compile_options(${name} PRIVATE -fno-pie)
  target_link_options(${name} PRIVATE -no-pie)
  panel_test_code(${name})
  panel_link_all_core(${name})
  set(props LABELS "${A_LABELS}")
  if(A_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${A_RESOURCE_LOCK}")
  endif()
  if(A_WHOLE_BOARD)
    if(NOT A_PROCESSORS)
      set(A_PROCESSORS 2)
    endif()
    if(NOT A_TIMEOUT)
      set(A_TIMEOUT 300)
    endif()
    # Started before every other test when ctest knows no times yet (a
    # fresh tree): a test that needs two slots at once waits behind the
    # light ones otherwise, whose every ended slot another one takes, and
    # the boards would all run at the end, one after the other.
    list(APPEND props RESOURCE_GROUPS "boards:1" COST 100)
  endif()
  if(A_PROCESSORS)
    list(APPEND props PROCESSORS ${A_PROCESSORS})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Each case's own bound, kept by the test program itself
  # (tests/support/src/CaseBound.cpp): a hang ends there, named, whatever
  # the number of cases its process runs.
  list(APPEND props ENVIRONMENT "PANEL_CASE_BOUND=${A_TIMEOUT}")
  # gtest_discover_tests runs the tests (and their listing) through the
  # emulator of the target: here, the namespace runners, one inside the other.
  set(emulator "")
  if(NOT A_NO_MACHINE_GUARD)
    # Outermost: every process of the test runs under the guard.
    list(APPEND emulator "$<TARGET_FILE:machine_guard>")
    add_dependencies(${name} machine_guard)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # The test, and every program of the target it starts, run under the
    # target's user-mode emulator (cmake/armhf-toolchain.cmake). Its user
    # namespace comes before the namespaces below, so that they are its own
    # (a test may change their routes, queue limits and mounts).
    list(APPEND emulator "$<TARGET_FILE:emulator_run>" ${PANEL_TARGET_EMULATOR_RULE} ${PANEL_TARGET_LIBRARIES})
  endif()
  if(A_IPC_NAMESPACE)
    # Cases that run programs take seconds each: ctest starts them first, so
    # that the run does not end waiting for one of them alone (whole boards
    # have their own, higher cost above).
    if(NOT A_WHOLE_BOARD)
      list(APPEND props COST 10)
    endif()
    list(APPEND emulator "$<TARGET_FILE:ipcns_run>" "--test-program")
    add_dependencies(${name} ipcns_run)
  endif()
  if(A_NET_NAMESPACE)
    list(APPEND emulator "$<TARGET_FILE:netns_run>")
    add_dependencies(${name} netns_run)
  endif()
  if(emulator)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  if(A_EVERY_CASE)
    set(filter "")
    if(PANEL_EMULATOR_EXCLUDED)
      string(JOIN ":" filter ${PANEL_EMULATOR_EXCLUDED})
      set(filter TEST_FILTER "-${filter}")
    endif()
    math(EXPR ctest_timeout "${A_TIMEOUT} + ${PANEL_CTEST_TIMEOUT_MARGIN}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
                         PROPERTIES ${props} TIMEOUT ${ctest_timeout})
  else()
    panel_discover_suites(${name} "${emulator}" "${A_TIMEOUT}" "${A_PER_CASE}" "${A_WHOLE}" ${props})
  endif()
endfunction()

# The ctest side of the suites: as gtest_discover_tests' PRE_TEST mode, the
# list is made when ctest runs and the executable is newer than it.
function(panel_discover_suites name emulator case_timeout per_case whole)
  set(props ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites")
  set(script "${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake")
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${name}>\")\n"
    "  if(NOT EXISTS \"${base}_tests.cmake\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"$<TARGET_FILE:${name}>\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"${script}\")\n"
    "    include(\"${script}\")\n"
    "    panel_add_suite_tests(\n"
    "      EXECUTABLE [==[$<TARGET_FILE:${name}>]==]\n"
    "      EXECUTOR [==[${emulator}]==]\n"
    "      WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      CTEST_FILE [==[${base}_tests.cmake]==]\n"
    "      DISCOVERY_TIMEOUT 60\n"
    "      CASE_TIMEOUT ${case_timeout}\n"
    "      TIMEOUT_MARGIN ${PANEL_CTEST_TIMEOUT_MARGIN}\n"
    "      PER_CASE [==[${per_case}]==]\n"
    "      WHOLE [==[${whole}]==]\n"
    "      EXCLUDE [==[${PANEL_EMULATOR_EXCLUDED}]==]\n"
    "      PROPERTIES [==[${props}]==])\n"
    "  endif()\n"
    "  include(\"${base}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# Every executable named *_bench under a folder (the benches are measured by
# hand, not run as tests).
function(panel_collect_benches dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER found INCLUDE REGEX "_bench$")
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    panel_collect_benches(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(panel_finalize_links)
  get_property(deliverables GLOBAL PROPERTY PANEL_DELIVERABLES)
  add_custom_target(panel_deliverables)
  if(deliverables)
    add_dependencies(panel_deliverables ${deliverables})
  endif()
  # The benches and what they run (the test command builds them in the bench
  # preset, so that none rots unbuilt).
  add_custom_target(panel_benches)
  panel_collect_benches(${PROJECT_SOURCE_DIR} benches)
  if(benches)
    add_dependencies(panel_benches ${benches})
    if(TARGET ipcns_run)
      add_dependencies(panel_benches ipcns_run)
    endif()
  endif()
  get_property(core GLOBAL PROPERTY PANEL_CORE_LIBS)
  get_property(targets GLOBAL PROPERTY PANEL_LINK_ALL)
  foreach(t IN LISTS targets)
    if(core)
      target_link_libraries(${t} PRIVATE ${core})
      # Debian's linker drops a library the program itself does not call
      # (--as-needed outside sanitizer builds); the four must stay, since they
      # resolve each other's calls only in the program.
      target_link_options(${t} PRIVATE "LINKER:--no-as-needed")
    endif()
  endforeach()
endfunction()
