# Test helpers.
#
# lirano_add_gtest(NAME name SOURCES ... [LIBS ...] [NEEDS pulse|x11|widgets ...] [LABELS ...])
#   One GoogleTest binary; each test case becomes a ctest test.
#   NEEDS names the pieces of the test environment the binary uses (scripts/test-env.sh starts them):
#     pulse    the private PulseAudio daemon with its null sink (PULSE_SERVER)
#     x11      the Xvfb display (DISPLAY); Qt runs on xcb
#     widgets  Qt's offscreen platform
#   A test whose piece is missing skips itself with a message (tests/support/TestEnvironment.h).
#
# lirano_add_fuzzer(NAME name SOURCES ... [LIBS ...])
#   A libFuzzer target, built only with LIRANO_FUZZ (the 'fuzz' preset). In ordinary builds the same
#   sources are built into a regression test that replays the corpus folder tests/fuzz/corpus/<name>.

find_package(GTest REQUIRED)
include(GoogleTest)

add_library(lirano_test_support INTERFACE)
target_include_directories(lirano_test_support INTERFACE "${CMAKE_SOURCE_DIR}/tests/support" "${CMAKE_SOURCE_DIR}")
target_link_libraries(lirano_test_support INTERFACE GTest::gtest GTest::gmock Threads::Threads)
target_compile_definitions(lirano_test_support INTERFACE
  LIRANO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LIRANO_APP_DIR="${LIRANO_APP_DIR}")

# Binaries labelled 'threads' are also built and run under ThreadSanitizer (the 'tsan' preset).
add_custom_target(tsan_tests)

set(LIRANO_LSAN_SUPPRESSIONS "${CMAKE_SOURCE_DIR}/tests/support/lsan.supp")

function(lirano_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;NEEDS;LABELS" ${ARGN})
  if(LIRANO_FUZZ)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} lirano_test_support GTest::gtest_main)
  # gtest_discover_tests hands every property value over as one word (a list value would be split),
  # so each property gets a single value: Qt's offscreen platform for widget tests, the time limit and
  # one label ('threads' when given, which also runs the binary under ThreadSanitizer, otherwise the
  # first need). The sanitizer options come from scripts/test-env.sh.
  set(properties TIMEOUT 300)
  if("widgets" IN_LIST T_NEEDS AND NOT "x11" IN_LIST T_NEEDS)
    list(APPEND properties ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
  # Tests on the sound server change its sinks' volumes; tests on the X display start players that grab
  # the global hot keys, own the one-instance socket of their program and show windows that other tests
  # look for. Either kind runs one at a time, and as one kind: a test that needs both would otherwise
  # hold only one lock and meet the other kind's windows or volumes (one lock name, since a list of
  # locks does not survive test discovery).
  if("pulse" IN_LIST T_NEEDS OR "x11" IN_LIST T_NEEDS)
    list(APPEND properties RESOURCE_LOCK desktop_session)
  endif()
  set(label "")
  if(T_LABELS)
    list(GET T_LABELS 0 label)
  elseif(T_NEEDS)
    list(GET T_NEEDS 0 label)
  endif()
  if(label)
    list(APPEND properties LABELS ${label})
  endif()
  if("threads" IN_LIST T_LABELS)
    add_dependencies(tsan_tests ${T_NAME})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

function(lirano_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(corpus "${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${F_NAME}")
  if(LIRANO_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${F_NAME}_replay ${F_SOURCES} "${CMAKE_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp")
    target_link_libraries(${F_NAME}_replay PRIVATE ${F_LIBS})
    add_test(NAME ${F_NAME}_replay COMMAND ${F_NAME}_replay "${corpus}")
    set_tests_properties(${F_NAME}_replay PROPERTIES LABELS "fuzz-replay" TIMEOUT 300
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${LIRANO_LSAN_SUPPRESSIONS}:print_suppressions=0")
  endif()
endfunction()
