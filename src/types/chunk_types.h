// Result types of chunks of compiled code, following refs to the chunks they name.
#pragma once

#include <string>

#include "llx/llx.kyt.h"
#include "types/type.h"

namespace kyt::types {

// The chunk's own result type, without following refs.
Type ChunkType(const llx::Chunk& c);
Type DereferencedTypeV2(const llx::Chunk& c, const llx::CodeV2& code);
Type DereferencedTypeV1(const llx::Chunk& c, const llx::CodeV1& code);
std::string TypeStringV1(const llx::Primitive& p, const llx::CodeV1& code);

Type dereferenceTypeV2(const llx::Primitive& p, const Type& t, const llx::CodeV2& code);
Type dereferenceTypeV1(const llx::Primitive& p, const Type& t, const llx::CodeV1& code);
std::string typeStringV1(const llx::Primitive& p, const Type& t, const llx::CodeV1& code);

}  // namespace kyt::types
