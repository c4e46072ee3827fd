# kyt_proto_library(<target> PROTOS <dir>/<name>.proto ... DEPS <proto targets>)
function(kyt_proto_library target)
endfunction()
