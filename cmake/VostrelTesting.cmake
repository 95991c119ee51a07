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

# vostrel_large_profile(<target>): generates the 10,000-proxy profile (JSON, also YAML) in the
# current build directory before <target> builds and hands its path to the code as
# VOSTREL_LARGE_PROFILE. The profile is made by a script, never committed.
function(vostrel_large_profile target)
  set(script ${CMAKE_SOURCE_DIR}/tests/fixtures/work_mode/generate-large-profile.sh)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/large_profile.json)
  add_custom_command(OUTPUT ${out} COMMAND ${script} ${out} 10000 DEPENDS ${script}
                     COMMENT "Generating the 10,000-proxy profile")
  add_custom_target(${target}_large_profile DEPENDS ${out})
  add_dependencies(${target} ${target}_large_profile)
  target_compile_definitions(${target} PRIVATE VOSTREL_LARGE_PROFILE="${out}")
endfunction()
