# Precompiled headers of the project's libraries. Their sources parse the JSON library and much of
# the standard library in every unit (and gtkmm in the toolkit's libraries); one precompiled
# header per kind, made once per build tree, replaces that parsing. A precompiled header is used
# only by compiles with the same code-generating options and macros: the libraries all compile
# position-independent, and every C++ unit of the project compiles with -pthread (see
# VostrelOptions.cmake), which the headers were made with. GCC's -Winvalid-pch (with -Werror)
# turns a mismatch into an error rather than a silent fall-back to parsing.
# The test programs have precompiled headers of their own (VostrelTesting.cmake).
option(VOSTREL_PCH "Precompile the headers the libraries and the test programs share" ON)

set(VOSTREL_PCH_STD_HEADERS
  <algorithm> <array> <chrono> <cstdint> <cstdlib> <deque> <exception> <filesystem> <fstream>
  <functional> <map> <memory> <optional> <set> <sstream> <stdexcept> <string> <string_view>
  <system_error> <tuple> <utility> <vector>)

# Makes the object library that owns one of the libraries' precompiled headers.
function(vostrel_library_pch_owner name)
  set(source ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The owner of a precompiled header; no code.\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${ARGN} vostrel::options)
endfunction()

# Collects the targets defined in `dir` and below it.
function(vostrel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vostrel_targets_below(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives every C++ library of the project (the test support libraries as well) the precompiled header that fits it:
# the one with gtkmm when it links gtkmm, the plain one otherwise. Called once every target exists.
function(vostrel_use_library_pch)
  if(NOT VOSTREL_PCH)
    return()
  endif()
  vostrel_library_pch_owner(vostrel_library_pch)
  target_precompile_headers(vostrel_library_pch PRIVATE ${VOSTREL_PCH_STD_HEADERS}
                                                        <nlohmann/json.hpp>)
  if(TARGET PkgConfig::GTKMM)
    vostrel_library_pch_owner(vostrel_library_pch_gtk PkgConfig::GTKMM)
    target_precompile_headers(vostrel_library_pch_gtk PRIVATE ${VOSTREL_PCH_STD_HEADERS}
                                                              <nlohmann/json.hpp> <gtkmm.h>)
  endif()
  set(count 0)
  vostrel_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    if(NOT type MATCHES "^(OBJECT|STATIC|SHARED)_LIBRARY$" OR target MATCHES "^vostrel_library_pch"
       OR NOT dir MATCHES "^${CMAKE_SOURCE_DIR}/(app|platform|core-standin|tests)(/|$)")
      continue()
    endif()
    # Only libraries of C++ alone: the precompiled headers are C++.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(sources)
      continue()
    endif()
    set(owner vostrel_library_pch)
    if(TARGET vostrel_library_pch_gtk)
      vostrel_linked_libraries(${target} linked)
      if("PkgConfig::GTKMM" IN_LIST linked)
        set(owner vostrel_library_pch_gtk)
      endif()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${owner})
    math(EXPR count "${count} + 1")
  endforeach()
  message(STATUS "Precompiled headers: ${count} libraries")
endfunction()

# ccache caches the compiles that use a precompiled header only with these sloppiness settings
# (it then hashes the header's inputs instead of the header, which is made anew in every build
# tree); without them each such compile runs uncached. Set here, on the launcher, so every build
# tree configured with ccache gets them, whatever its caller exported.
if(VOSTREL_PCH)
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
      set(CMAKE_${lang}_COMPILER_LAUNCHER
          env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
          ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
endif()
