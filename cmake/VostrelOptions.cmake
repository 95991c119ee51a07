# Compile options live on INTERFACE targets that every project target links (never on
# directories), so third-party code and generated sources are not affected.

add_library(vostrel_warnings INTERFACE)
add_library(vostrel::warnings ALIAS vostrel_warnings)
# The runner is written in C; the class-related and cast warnings exist only for C++ (-Wshadow
# is kept to C++ as well: the runner follows GTK's C idioms).
target_compile_options(vostrel_warnings INTERFACE
  -Wall -Wextra -Wformat=2
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual -Wshadow -Wold-style-cast>
  $<$<BOOL:${VOSTREL_WERROR}>:-Werror>)

add_library(vostrel_sanitize INTERFACE)
add_library(vostrel::sanitize ALIAS vostrel_sanitize)
if(VOSTREL_SANITIZE)
  target_compile_options(vostrel_sanitize INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vostrel_sanitize INTERFACE -fsanitize=address,undefined)
  # clang 14 cannot emit UBSan's function-type check for a coroutine's parts once each function
  # has a section of its own ("Cannot represent a difference across sections"); the other
  # undefined-behaviour checks stay.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(vostrel_sanitize INTERFACE -fno-sanitize=function)
  endif()
endif()

# A fuzz build instruments every project source for libFuzzer's coverage; only the fuzz targets
# link the fuzzer's driver.
if(VOSTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VOSTREL_FUZZ needs clang (libFuzzer); configure with CXX=clang++")
  endif()
  target_compile_options(vostrel_sanitize INTERFACE -fsanitize=fuzzer-no-link)
endif()

# What every target of the project links.
add_library(vostrel_options INTERFACE)
add_library(vostrel::options ALIAS vostrel_options)
target_link_libraries(vostrel_options INTERFACE vostrel_warnings vostrel_sanitize)
target_include_directories(vostrel_options INTERFACE ${CMAKE_SOURCE_DIR})
# Each function and datum in a section of its own, so the application library's link can drop
# what its one entry function never reaches.
target_compile_options(vostrel_options INTERFACE -ffunction-sections -fdata-sections)

# lld links the large sanitizer test programs (300 MB each) about five times faster than GNU ld
# (8 s against 42 s for unit_state), which is most of a clean CI run's link time. Used for the
# executables when the compiler can drive it; the shared libraries keep GNU ld, whose packed
# relocations glibc loads (lld 14 leaves out the version note glibc asks for).
# VOSTREL_LLD=OFF keeps the system linker everywhere.
option(VOSTREL_LLD "Link the executables with lld when the compiler can use it" ON)
if(VOSTREL_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" VOSTREL_HAVE_LLD)
  if(VOSTREL_HAVE_LLD)
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -fuse-ld=lld")
  endif()
endif()
