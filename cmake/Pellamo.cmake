# Helpers shared by every folder's CMakeLists.txt.
include(GoogleTest)

# pellamo_library(<name> SOURCES ... [DEPS ...])
# Makes target pellamo_<name> (name with '/' turned into '_') whose include root is src/.
function(pellamo_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  string(REPLACE "/" "_" tgt "pellamo_${name}")
  add_library(${tgt} STATIC ${A_SOURCES})
  target_include_directories(${tgt} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${tgt} PUBLIC ${A_DEPS})
endfunction()

# pellamo_test(<label> SOURCES ... [DEPS ...] [GUI] [WINDOW] [TIMEOUT s])
# One GoogleTest binary per library; every test carries the library's label.
# GUI: the test main makes a QApplication (offscreen) instead of a QCoreApplication.
# WINDOW: the tests open windows, so the sanitizer run leaves them out.
function(pellamo_test label)
  cmake_parse_arguments(A "GUI;WINDOW" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  string(REPLACE "/" "_" tgt "test_${label}")
  string(REPLACE "/" "-" lab "${label}")
  add_executable(${tgt} ${A_SOURCES})
  if(A_GUI)
    target_link_libraries(${tgt} PRIVATE pellamo_test_main_gui ${A_DEPS})
  else()
    target_link_libraries(${tgt} PRIVATE pellamo_test_main_core ${A_DEPS})
  endif()
  # One label per test (ctest -L takes a regular expression, so `-L platform-ui` also
  # selects platform-ui-window). Tests that open windows carry "-window" in theirs, and
  # the sanitizer run leaves them out with `-LE window`.
  set(label_value ${lab})
  if(A_WINDOW AND NOT lab MATCHES "window")
    set(label_value ${lab}-window)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  gtest_discover_tests(${tgt}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label_value} TIMEOUT ${A_TIMEOUT})
endfunction()

# pellamo_bench(<name> SOURCES ... [DEPS ...])
function(pellamo_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${A_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS})
  # All benchmarks land in <build>/bench/ so that `make bench` finds them.
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(bench_${name} PRIVATE PELLAMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # What benchmarks that race peers share (bench/support/).
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY PELLAMO_BENCHES bench_${name})
endfunction()

# The layers of the build (check_layers.cmake), checked with the tests.
add_test(NAME layers COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)
set_tests_properties(layers PROPERTIES LABELS build)

# The house style (.clang-format), checked with the tests; `make format` applies it.
find_program(PELLAMO_CLANG_FORMAT clang-format)
if(PELLAMO_CLANG_FORMAT)
  add_test(NAME style COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/format.sh --check)
  set_tests_properties(style PROPERTIES LABELS build)
endif()
