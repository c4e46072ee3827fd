# The provider is started by its host for every run, and each shared library costs it mapping and
# symbol binding before main, and on a cold start a read from disk: gRPC alone brings forty Abseil
# libraries. The libraries the provider uses from its start (gRPC, Abseil, protobuf, RE2, c-ares,
# upb, OpenSSL, zlib, expat, utf8proc, fmt) are therefore linked from the static archives that
# Debian ships beside the shared ones (fmt, which ships none, compiled once from its headers:
# cmake/fmt.cc); the linker then keeps only the objects a program uses. libc stays shared, and so
# do libssh and libcurl, which are loaded when first needed and bring their own shared OpenSSL.
#
# Include after the packages were found with CMAKE_FIND_PACKAGE_TARGETS_GLOBAL on, so that every
# directory sees the same, changed targets.

option(KYT_STATIC_CPP_DEPS "Link the libraries used from the start statically" ON)

# "/usr/lib/x86_64-linux-gnu/libabsl_base.so.20220623.0.0" -> the ".a" beside it, and a bare
# library name ("-lre2", as pkg-config gives it) -> its archive, when there is one.
function(_kyt_static_twin path out)
  set(${out} "" PARENT_SCOPE)
  if(path MATCHES "^(.*)/lib([^/]+)\\.so(\\.[0-9.]+)?$")
    set(archive "${CMAKE_MATCH_1}/lib${CMAKE_MATCH_2}.a")
    if(EXISTS "${archive}")
      set(${out} "${archive}" PARENT_SCOPE)
    endif()
  elseif(path MATCHES "^(-l)?([A-Za-z0-9_+]+)$")
    set(name "${CMAKE_MATCH_2}")
    find_library(_kyt_archive_${name} NAMES lib${name}.a)
    if(_kyt_archive_${name})
      set(${out} "${_kyt_archive_${name}}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

function(kyt_link_static target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
    if(NOT libs)
      return()
    endif()
    set(changed)
    foreach(lib IN LISTS libs)
      _kyt_static_twin("${lib}" archive)
      if(archive)
        list(APPEND changed "${archive}")
      else()
        list(APPEND changed "${lib}")
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${changed}")
    return()
  endif()
  foreach(config IN ITEMS "" _NONE _RELEASE _RELWITHDEBINFO _DEBUG _MINSIZEREL _NOCONFIG)
    get_target_property(location ${target} IMPORTED_LOCATION${config})
    if(location)
      _kyt_static_twin("${location}" archive)
      if(archive)
        set_target_properties(${target} PROPERTIES IMPORTED_LOCATION${config} "${archive}")
      endif()
    endif()
  endforeach()
endfunction()

# Under ThreadSanitizer they stay shared: their synchronisation is not instrumented, and the tests'
# suppressions drop reports from them by library name, which a static link would hide.
set(KYT_STATIC_DEPS OFF)
if(KYT_STATIC_CPP_DEPS AND NOT KYT_TSAN)
  set(KYT_STATIC_DEPS ON)
endif()

# Targets found by pkg-config in a directory of their own are changed there, with this.
function(kyt_prefer_static)
  if(KYT_STATIC_DEPS)
    foreach(target IN LISTS ARGN)
      kyt_link_static(${target})
    endforeach()
  endif()
endfunction()

add_library(kyt_fmt INTERFACE)
if(KYT_STATIC_DEPS)
  get_directory_property(_kyt_imported DIRECTORY ${PROJECT_SOURCE_DIR} IMPORTED_TARGETS)
  foreach(target IN LISTS _kyt_imported)
    if(target MATCHES "^(gRPC|absl|protobuf|re2|c-ares|OpenSSL|ZLIB)::")
      kyt_link_static(${target})
    endif()
  endforeach()
  add_library(kyt_fmt_static STATIC ${PROJECT_SOURCE_DIR}/cmake/fmt.cc)
  target_include_directories(kyt_fmt_static SYSTEM PUBLIC
    $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)
  # The targets that compile the shared headers link it, so it cannot reuse them.
  set_target_properties(kyt_fmt_static PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
  target_link_libraries(kyt_fmt INTERFACE kyt_fmt_static)
  # A program holds a static OpenSSL of its own and, once libssh or libcurl is loaded, their shared
  # one (and zlib) as well. These archives' symbols stay inside the program, so that each library
  # binds to its own copy and no object crosses from one to the other. Only these: a sanitizer's
  # static runtime must go on exporting its malloc.
  add_link_options("LINKER:--exclude-libs,libcrypto.a:libssl.a:libz.a")
else()
  target_link_libraries(kyt_fmt INTERFACE fmt::fmt)
endif()
