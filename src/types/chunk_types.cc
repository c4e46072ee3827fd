/*
 * Works out the type that a chunk yields, as a Type or as its label. Where a type is a ref, the
 * primitive's value names another chunk and the walk goes on there; array and map types are
 * rebuilt around their resolved children. dereference takes the chunk lookup as a parameter, so
 * both code layouts share one walk, and typeString repeats that walk for CodeV1 to build text. Bad
 * refs and overlong chains leave as kyt::Panic.
 */
#include "types/chunk_types.h"

#include "types/valuebytes.h"
#include "utils/panic.h"

namespace kyt::types {
namespace {

// Refs may form cycles in malformed code; following them stops here instead of exhausting the
// stack.
constexpr int kMaxDepth = 256;

void checkDepth(int depth) {
  if (depth > kMaxDepth) throw kyt::Panic("too many nested refs in compiled code");
}

const llx::Chunk& chunkV2(const llx::Primitive& p, const llx::CodeV2& code) {
  uint64_t ref = static_cast<uint64_t>(bytes2int(p.Value));
  // Both halves count from 1: ref 0x0000000200000003 is the third chunk of the second block.
  uint64_t block = ref >> 32, chunk = ref & 0xFFFFFFFF;
  if (block == 0 || block > code.Blocks.size() || !code.Blocks[block - 1]) {
    throw kyt::Panic("ref " + std::to_string(ref) + " names no block of the code");
  }
  const auto& chunks = code.Blocks[block - 1]->Chunks;
  if (chunk == 0 || chunk > chunks.size() || !chunks[chunk - 1]) {
    throw kyt::Panic("ref " + std::to_string(ref) + " names no chunk of the code");
  }
  return *chunks[chunk - 1];
}

const llx::Chunk& chunkV1(const llx::Primitive& p, const llx::CodeV1& code) {
  int64_t ref = bytes2int(p.Value);
  // Refs here are plain positions counted from 1. Zero and negative ones are refused before the
  // cast to unsigned, so ref - 1 is a valid index.
  if (ref < 1 || static_cast<uint64_t>(ref) > code.Code.size() || !code.Code[ref - 1]) {
    throw kyt::Panic("ref " + std::to_string(ref) + " names no chunk of the code");
  }
  return *code.Code[ref - 1];
}

bool primitiveCall(const llx::Chunk& c) { return c.Call == llx::Chunk_Call::PRIMITIVE; }

template <class Code, class Lookup>
Type dereference(const llx::Primitive& p, const Type& t, const Code& code, Lookup lookup,
                 int depth) {
  checkDepth(depth);
  if (t.NotSet()) return t;
  switch (t.KindByte()) {
    case kRef: {
      const llx::Chunk& target = lookup(p, code);
      // Goes on with the target's own primitive, since a further ref must be looked up by that
      // primitive's value, not by p's.
      return dereference(target.GetPrimitive(), ChunkType(target), code, lookup, depth + 1);
    }
    case kArrayLike:
      // The child keeps the same p: a ref inside an array or map type is resolved through the
      // value of the primitive that carries the whole type.
      return Array(dereference(p, t.Child(), code, lookup, depth + 1));
    case kMapLike: {
      Type k = dereference(p, t.Key(), code, lookup, depth + 1);
      Type v = dereference(p, t.Child(), code, lookup, depth + 1);
      return Map(k, v);
    }
    default:
      return t;
  }
}

std::string typeString(const llx::Primitive& p, const Type& t, const llx::CodeV1& code, int depth) {
  checkDepth(depth);
  if (t.NotSet()) return t.Label();
  switch (t.KindByte()) {
    case kRef: {
      const llx::Chunk& target = chunkV1(p, code);
      return typeString(target.GetPrimitive(), ChunkType(target), code, depth + 1);
    }
    case kArrayLike:
      return "[]" + typeString(p, t.Child(), code, depth + 1);
    case kMapLike:
      return "map[" + typeString(p, t.Key(), code, depth + 1) + "]" +
             typeString(p, t.Child(), code, depth + 1);
    default:
      return t.Label();
  }
}

}  // namespace

Type ChunkType(const llx::Chunk& c) {
  // A primitive call takes its primitive's type even if the chunk also has a function.
  if (primitiveCall(c)) return Type(c.GetPrimitive().Type);
  if (c.HasFunction()) return Type(c.GetFunction().Type);
  if (c.HasPrimitive()) return Type(c.GetPrimitive().Type);
  if (!c.Id.empty()) return Resource(c.Id);
  return Any;
}

Type dereferenceTypeV2(const llx::Primitive& p, const Type& t, const llx::CodeV2& code) {
  return dereference(p, t, code, chunkV2, 0);
}

Type dereferenceTypeV1(const llx::Primitive& p, const Type& t, const llx::CodeV1& code) {
  return dereference(p, t, code, chunkV1, 0);
}

Type DereferencedTypeV2(const llx::Chunk& c, const llx::CodeV2& code) {
  if (!primitiveCall(c)) {
    // A function's type is returned as it stands; only a primitive's type has its refs followed.
    if (c.HasFunction()) return Type(c.GetFunction().Type);
    if (!c.HasPrimitive()) return c.Id.empty() ? Any : Resource(c.Id);
  }
  const llx::Primitive& p = c.GetPrimitive();
  return dereferenceTypeV2(p, Type(p.Type), code);
}

Type DereferencedTypeV1(const llx::Chunk& c, const llx::CodeV1& code) {
  if (!primitiveCall(c)) {
    if (c.HasFunction()) return Type(c.GetFunction().Type);
    // Unlike the V2 form, a chunk with nothing but an id gives Any, not a resource type.
    if (!c.HasPrimitive()) return Any;
  }
  const llx::Primitive& p = c.GetPrimitive();
  return dereferenceTypeV1(p, Type(p.Type), code);
}

std::string typeStringV1(const llx::Primitive& p, const Type& t, const llx::CodeV1& code) {
  return typeString(p, t, code, 0);
}

std::string TypeStringV1(const llx::Primitive& p, const llx::CodeV1& code) {
  return typeStringV1(p, Type(p.Type), code);
}

}  // namespace kyt::types
