# vostrel_test(<name> LABEL <unit|integration|ui|secret|e2e> SOURCES ... [LIBS ...] [ENV ...]
#              [TIMEOUT seconds])
# One GoogleTest executable registered with CTest under one label. Each test process gets a
# private HOME and XDG directories under the build tree, so no test sees the user's files.
function(vostrel_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "vostrel_test(${name}) needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                        vostrel::options)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS ${T_LABEL}
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_CACHE_HOME=${home}/.cache;VOSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VOSTREL_BUNDLE_DIR=${VOSTREL_BUNDLE_DIR};${T_ENV}")
  file(MAKE_DIRECTORY ${home})
endfunction()

# vostrel_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program in build/bench.
function(vostrel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark vostrel::options)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
