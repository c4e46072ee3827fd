# Under ThreadSanitizer every program carries scripts/tsan.supp as its __tsan_default_suppressions,
# and the options below as its __tsan_default_options, so the programs that tests start read the
# same suppressions and options as the tests, without any setting in their environment. Include
# at the end of the top-level list, once every target exists.

set(_kyt_supp ${PROJECT_SOURCE_DIR}/scripts/tsan.supp)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kyt_supp})
file(READ ${_kyt_supp} _kyt_supp_text)
set(_kyt_supp_cc ${PROJECT_BINARY_DIR}/gen/tsan_suppressions.cc)
file(CONFIGURE OUTPUT ${_kyt_supp_cc} CONTENT
"// Generated from scripts/tsan.supp.
extern \"C\" const char* __tsan_default_suppressions() {
  return R\"kytsupp(@_kyt_supp_text@)kytsupp\";
}
// The longest access history: the earlier access of a race inside a library built without the
// sanitizer then keeps its stack, so the suppressions can see the library's name in it.
extern \"C\" const char* __tsan_default_options() { return \"history_size=7\"; }
" @ONLY)
add_library(kyt_tsan_suppressions OBJECT ${_kyt_supp_cc})

function(_kyt_executables dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(link_options ${t} LINK_OPTIONS)
    # Programs built without the sanitizer (the generator the build runs) have no runtime to ask.
    if(type STREQUAL "EXECUTABLE" AND NOT "-fno-sanitize=all" IN_LIST link_options)
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _kyt_executables(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

_kyt_executables(${PROJECT_SOURCE_DIR} _kyt_programs)
foreach(t IN LISTS _kyt_programs)
  target_sources(${t} PRIVATE $<TARGET_OBJECTS:kyt_tsan_suppressions>)
endforeach()
