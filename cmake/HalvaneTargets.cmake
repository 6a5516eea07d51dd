# Helpers shared by every subsystem's CMakeLists.

# halvane_add_gtest(<target> SOURCES ... LIBS ... [ENV VAR=VALUE ...])
# One GoogleTest executable; each test case becomes a ctest entry.
function(halvane_add_gtest target)
  if(NOT HALVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Under Wine the first listing of a Qt test in a new prefix can take ~20 s.
  if(CMAKE_CROSSCOMPILING)
    set(discovery_timeout 240)
  else()
    set(discovery_timeout 60)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;${ARG_ENV}"
               TIMEOUT 120)
endfunction()

# halvane_add_benchmark(<target> SOURCES ... LIBS ...)
# Google Benchmark executables are built, never run by ctest.
function(halvane_add_benchmark target)
  if(NOT HALVANE_BENCHMARKS OR NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# halvane_add_fuzzer(<name> SOURCES harness.cpp LIBS ... REGRESSION <dir>)
# The harness defines LLVMFuzzerTestOneInput. Always: <name>_replay, a ctest
# case feeding every file of the regression folder through the harness.
# With HALVANE_FUZZ: <name>, the libFuzzer executable (scripts/fuzz.sh runs it).
function(halvane_add_fuzzer name)
  cmake_parse_arguments(ARG "" "REGRESSION" "SOURCES;LIBS" ${ARGN})
  if(HALVANE_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    add_test(NAME ${name}_regressions COMMAND ${name}_replay ${ARG_REGRESSION})
  endif()
  if(HALVANE_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY HALVANE_FUZZERS "${name}|${ARG_REGRESSION}")
  endif()
endfunction()

# halvane_add_screen_tests(<gtest target> <filter>)
# Runs the tests that <filter> selects again on the two screens a laptop player has: 1920 x 1080
# at 150 % and 1366 x 768 at 125 %, each above a taskbar (their free areas are 1280 x 672 and
# 1093 x 566).
function(halvane_add_screen_tests target filter)
  if(NOT HALVANE_TESTS)
    return()
  endif()
  set(screens "${CMAKE_SOURCE_DIR}/tests/support/screens")
  foreach(screen "1080p_taskbar|1.5" "768p_taskbar|1.25")
    string(REPLACE "|" ";" parts "${screen}")
    list(GET parts 0 name)
    list(GET parts 1 scale)
    add_test(NAME ${target}_on_${name}_screen COMMAND ${target} --gtest_filter=${filter})
    set_tests_properties(${target}_on_${name}_screen PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${screens}/${name}.json;QT_SCALE_FACTOR=${scale};LC_ALL=C.UTF-8"
      TIMEOUT 120)
  endforeach()
endfunction()
