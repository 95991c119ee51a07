# The library headers the test programs share (tests/support/test_pch.h), precompiled once: under
# clang, parsing them again takes a tenth to a fifth of each test unit's compile. Off by default,
# so a plain build still proves that each test file includes what it uses; scripts/test turns it
# on.
option(VOSTREL_TEST_PCH "Precompile the library headers the test programs share" OFF)

# The target that builds the shared precompiled header. Its macros must be a superset of each
# test unit's, and it sees gtkmm's headers without linking gtkmm, so a test without GTK gains no
# GTK dependency (clang accepts a header precompiled with more macros than the unit defines).
function(vostrel_test_pch_target)
  if(TARGET vostrel_test_pch)
    return()
  endif()
  add_library(vostrel_test_pch OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_pch.cpp)
  target_link_libraries(vostrel_test_pch PRIVATE GTest::gtest GTest::gmock vostrel::options
                                                 fmt::fmt nlohmann_json::nlohmann_json)
  if(VOSTREL_GUI)
    target_include_directories(vostrel_test_pch SYSTEM PRIVATE
                               $<TARGET_PROPERTY:PkgConfig::GTKMM,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(vostrel_test_pch PRIVATE VOSTREL_TEST_PCH_GTKMM)
  endif()
  # Compiled as the test programs are (position-independent executables, with threads): clang
  # refuses a header precompiled with other language options.
  set_target_properties(vostrel_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF UNITY_BUILD OFF)
  target_compile_options(vostrel_test_pch PRIVATE -fPIE -pthread)
  # No time stamp in the header, so ccache can cache the units that use it (scripts/build).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(vostrel_test_pch PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  target_precompile_headers(vostrel_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/test_pch.h)
endfunction()

# vostrel_test(<name> LABEL <unit|integration|ui|secret|e2e> SOURCES ... [LIBS ...] [ENV ...]
#              [TIMEOUT seconds] [COST seconds] [EACH case...] [OWN_DISPLAY])
# One GoogleTest executable registered with CTest under one label. Each test process gets a
# private HOME and XDG directories under the build tree, so no test sees the user's files.
# With EACH, every named case (a test-name pattern) runs in a process of its own, registered as
# <name>_<case>. A ui test, or one marked OWN_DISPLAY, runs on an X server of its own, so tests
# that press through the pointer run beside each other without taking each other's presses.
# COST is about the seconds the program takes alone: a run without timings of its own yet (a
# fresh clone) starts the long programs first, so it does not end waiting on one of them.
function(vostrel_test name)
  cmake_parse_arguments(T "OWN_DISPLAY" "LABEL;TIMEOUT;COST" "SOURCES;LIBS;ENV;EACH" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "vostrel_test(${name}) needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_LABEL STREQUAL "unit" AND CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/unit/")
    set_property(GLOBAL APPEND PROPERTY VOSTREL_UNIT_TESTS ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                        vostrel::options)
  if(VOSTREL_TEST_PCH)
    vostrel_test_pch_target()
    target_precompile_headers(${name} REUSE_FROM vostrel_test_pch)
    target_compile_options(${name} PRIVATE -pthread)
  endif()
  # Every object of the application's object libraries comes into a test program; the linker
  # leaves out what the tests never reach instead of writing it to disk.
  target_link_options(${name} PRIVATE LINKER:--gc-sections)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  set(launcher)
  if(T_LABEL STREQUAL "ui" OR T_OWN_DISPLAY)
    set(launcher ${CMAKE_SOURCE_DIR}/scripts/with-own-display)
  endif()
  set(tests ${name})
  if(T_EACH)
    set(tests)
    foreach(case IN LISTS T_EACH)
      add_test(NAME ${name}_${case} COMMAND ${launcher} $<TARGET_FILE:${name}> --gtest_filter=*${case}*)
      list(APPEND tests ${name}_${case})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${name}>)
  endif()
  if(T_COST)
    set_tests_properties(${tests} PROPERTIES COST ${T_COST})
  endif()
  set_tests_properties(${tests} PROPERTIES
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

# Collects into `out` every library `target` links, directly or through other targets.
function(vostrel_linked_libraries target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(properties INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND properties LINK_LIBRARIES)
    endif()
    foreach(property IN LISTS properties)
      get_target_property(links ${current} ${property})
      if(links)
        foreach(link IN LISTS links)
          # $<LINK_ONLY:x> and similar wrappers name the library inside.
          string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
          list(APPEND queue ${link})
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The unit tests of tests/unit run without a display: none of them may link the toolkit, directly
# or through the libraries they use. Called once every target exists.
function(vostrel_check_unit_tests_without_gtk)
  get_property(tests GLOBAL PROPERTY VOSTREL_UNIT_TESTS)
  foreach(test IN LISTS tests)
    vostrel_linked_libraries(${test} libraries)
    foreach(library IN LISTS libraries)
      if(library MATCHES "^PkgConfig::(GTK|GTKMM|APPINDICATOR)$")
        message(FATAL_ERROR "the unit test ${test} links ${library}; unit tests link only "
                            "libraries without GTK")
      endif()
    endforeach()
  endforeach()
endfunction()
