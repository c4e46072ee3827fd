# kyt_proto_library(<target> PROTOS <dir>/<name>.proto ... DEPS <proto targets>)
# Generates records with protoc-gen-kyt into ${CMAKE_BINARY_DIR}/gen and builds them as a library.
set(KYT_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
set(KYT_PROTO_DIR ${PROJECT_SOURCE_DIR}/proto)

function(kyt_proto_library target)
  cmake_parse_arguments(P "" "" "PROTOS;DEPS" ${ARGN})
  set(srcs)
  foreach(proto IN LISTS P_PROTOS)
    string(REGEX REPLACE "\\.proto$" "" base ${proto})
    set(h ${KYT_GEN_DIR}/${base}.kyt.h)
    set(cc ${KYT_GEN_DIR}/${base}.kyt.cc)
    add_custom_command(
      OUTPUT ${h} ${cc}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KYT_GEN_DIR}
      COMMAND protobuf::protoc --plugin=protoc-gen-kyt=$<TARGET_FILE:protoc-gen-kyt>
              --kyt_out=${KYT_GEN_DIR} -I ${KYT_PROTO_DIR} ${KYT_PROTO_DIR}/${proto}
      DEPENDS ${KYT_PROTO_DIR}/${proto} protoc-gen-kyt
      COMMENT "Generating records for ${proto}"
      VERBATIM)
    list(APPEND srcs ${cc})
  endforeach()
  add_library(${target} ${srcs})
  target_include_directories(${target} PUBLIC ${KYT_GEN_DIR})
  target_link_libraries(${target} PUBLIC kyt_wire kyt_utils ${P_DEPS} PRIVATE kyt_fmt)
  # Generated readers/writers are long switch statements; keep warnings on but not noisy ones.
  target_compile_options(${target} PRIVATE -Wno-unused-parameter)
endfunction()
