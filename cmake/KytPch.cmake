# Precompiled headers: nearly every source includes most of the standard library and fmt, and
# every test GoogleTest, and parsing them is most of what clang's syntax check of a file costs. Two
# small targets each compile one header set once; at the end of the configure step every C++
# target of the project is given the one that fits it (REUSE_FROM), so that a new target needs
# nothing. A target keeps its own choice when it sets PRECOMPILE_HEADERS,
# PRECOMPILE_HEADERS_REUSE_FROM or DISABLE_PRECOMPILE_HEADERS itself.
#
# On by default for clang, and for GCC when no compiler launcher is set (scripts/test, CI). GCC
# never writes the same compiled header twice, so under a launcher such as ccache every object that
# read one would miss the cache in every other build directory: the developers' ccache builds keep
# plain includes. GCC 12 also optimises a source that reads its headers from a compiled header
# differently and may then report false warnings that plain includes do not; such a source is
# marked SKIP_PRECOMPILE_HEADERS in its CMakeLists, with the reason, so that -Werror holds either way.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_kyt_pch_default ON)
else()
  set(_kyt_pch_default OFF)
endif()
option(KYT_PCH "Precompile the standard library, fmt and GoogleTest headers" ${_kyt_pch_default})

set(KYT_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <expected>
  <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string>
  <string_view> <unordered_map> <utility> <variant> <vector>)
# fmt's shared library (the ThreadSanitizer build's) has its users define FMT_SHARED, which only
# the targets that link it get.
if(KYT_STATIC_DEPS)
  list(APPEND KYT_PCH_HEADERS <fmt/format.h>)
endif()

if(KYT_PCH)
  add_compile_options(-pthread)
  set(_kyt_pch_source ${CMAKE_BINARY_DIR}/kyt_pch/empty.cc)
  file(CONFIGURE OUTPUT ${_kyt_pch_source} CONTENT "// The precompiled header's own source.\n")

  add_library(kyt_pch_base OBJECT ${_kyt_pch_source})
  target_link_libraries(kyt_pch_base PRIVATE kyt_fmt)
  target_precompile_headers(kyt_pch_base PRIVATE ${KYT_PCH_HEADERS})

  add_library(kyt_pch_gtest OBJECT ${_kyt_pch_source})
  target_link_libraries(kyt_pch_gtest PRIVATE kyt_fmt GTest::gtest)
  target_precompile_headers(kyt_pch_gtest PRIVATE ${KYT_PCH_HEADERS} <gtest/gtest.h>)
endif()

function(_kyt_pch_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _kyt_pch_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(kyt_pch_apply)
  if(NOT KYT_PCH)
    return()
  endif()
  _kyt_pch_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target MATCHES "^kyt_pch_")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cc|cpp|cxx)$")
    if(own OR reuse OR disabled OR NOT sources)
      continue()
    endif()
    # Sanitizer flags of its own change what the headers compile to.
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options MATCHES "-f(no-)?sanitize")
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    set(owner kyt_pch_base)
    if(libs MATCHES "(^|;)GTest::")
      set(owner kyt_pch_gtest)
    endif()
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${owner})
    add_dependencies(${target} ${owner})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kyt_pch_apply)
