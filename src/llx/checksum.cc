/*
 * Lays a chunk out as one byte string in a fixed field order and hashes it. A reference adds the
 * text recorded for its target instead of its own fields, so the digest covers what the chunk
 * depends on. Both forms share the chunk layout and the plain primitive layout through templates
 * and differ in how they resolve references. Blocks and whole code fold sums already in the code's
 * table, so chunks have to be recorded there first.
 */
#include "llx/checksum.h"

#include <algorithm>

#include <openssl/evp.h>

#include "llx/refs.h"
#include "types/fast.h"
#include "types/primitive.h"
#include "types/type.h"
#include "utils/panic.h"
#include "utils/strings.h"
#include "wire/wire.h"

namespace kyt::llx {
namespace {

constexpr char kMissingFunction[] =
    "cannot compute checksum for chunk, it doesn't seem to reference a function on the stack";
constexpr char kMissingVariable[] =
    "llx> cannot compute checksum for primitive, it doesn't seem to reference a variable on the "
    "stack";

std::string blake2b512(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest answers 1 on success. The size test holds the text length fixed: 64 bytes make 22
  // base64 groups of 4, which is 88 characters.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_blake2b512(), nullptr) != 1 ||
      size != 64) {
    throw kyt::Panic("cannot compute BLAKE2b-512 digest");
  }
  return EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), size));
}

void appendCall(std::string& out, Chunk_Call call) {
  auto v = static_cast<uint32_t>(call);
  // The lowest byte goes first whatever the host's byte order, so a call value of 1 adds the bytes
  // 01 00 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Deeper primitives than the wire reader accepts come only from code built in memory.
void checkDepth(int depth) {
  // Callers start at 1 for the outermost primitive, so one at exactly kMaxDepth still passes. The
  // check bounds the recursion through nested arrays and maps.
  if (depth > wire::kMaxDepth)
    throw kyt::Panic("cannot compute checksum: primitive nested too deeply");
}

// The layout shared by both forms: type, value, array elements, then the map in key order.
template <class Code, class Self>
void appendPlain(std::string& out, const Primitive& p, const Code& code, int depth, Self self) {
  // The field order and the absence of separators are part of the checksum; changing either gives
  // different sums for the same code.
  out += p.Type;
  out += p.Value;
  for (const auto& e : p.Array) {
    // A null element adds no bytes, whereas a null map value below still leaves its key.
    if (e) self(out, *e, code, depth + 1);
  }
  // std::map iterates in ascending byte order of the keys.
  for (const auto& [k, v] : p.Map) {
    out += k;
    if (v) self(out, *v, code, depth + 1);
  }
}

void primitiveV2(std::string& out, const Primitive& p, const CodeV2& code, int depth) {
  checkDepth(depth);
  auto [ref, isRef] = types::RefV2(p);
  // A reference adds only its target's checksum; its own type and value bytes stay out.
  if (isRef) {
    if (types::Type(p.Type).Is(types::kRef)) {
      auto it = code.Checksums.find(ref);
      if (it == code.Checksums.end()) throw kyt::Panic(kMissingVariable);
      out += it->second;
    } else {
      // A reference of another type is taken as a function block. Its sum is folded afresh from
      // the recorded entry point sums, so that block must be complete before a chunk naming it is
      // checksummed.
      const Block* b = FindBlock(code, ref);
      if (b == nullptr) {
        throw kyt::Panic("cannot compute checksum: function block " +
                         std::to_string(BlockNumber(ref)) + " is not in the code");
      }
      out += BlockChecksum(*b, code);
    }
    return;
  }
  appendPlain(out, p, code, depth, primitiveV2);
}

void primitiveV1(std::string& out, const Primitive& p, const CodeV1& code, int depth) {
  checkDepth(depth);
  auto [n, isRef] = types::RefV1(p);
  if (isRef) {
    if (types::Type(p.Type).Is(types::kRef)) {
      auto it = code.Checksums.find(n);
      if (it == code.Checksums.end()) throw kyt::Panic(kMissingVariable);
      out += it->second;
    } else {
      // Function numbers start at 1: with two functions, 1 and 2 pass while 0 and 3 throw. The
      // test for n <= 0 comes first because the cast would turn a negative n into a huge size.
      if (n <= 0 || static_cast<size_t>(n) > code.Functions.size() || !code.Functions[n - 1]) {
        throw kyt::Panic("cannot compute checksum: function " + std::to_string(n) +
                         " is not in the code");
      }
      out += code.Functions[n - 1]->Id;
    }
    return;
  }
  appendPlain(out, p, code, depth, primitiveV1);
}

void functionV2(std::string& out, const Function& f, const CodeV2& code) {
  out += f.Type;
  // Binding 0 means the function is bound to nothing. For a bound one, an empty recorded sum
  // counts as missing, which the argument lookup in primitiveV2 does not demand.
  if (f.Binding != 0) {
    auto it = code.Checksums.find(f.Binding);
    if (it == code.Checksums.end() || it->second.empty()) throw kyt::Panic(kMissingFunction);
    out += it->second;
  }
  for (const auto& a : f.Args) {
    if (a) primitiveV2(out, *a, code, 1);
  }
}

void functionV1(std::string& out, const Function& f, const CodeV1& code) {
  out += f.Type;
  for (const auto& a : f.Args) {
    if (a) primitiveV1(out, *a, code, 1);
  }
}

template <class Code, class P, class F>
std::string chunkChecksum(const Chunk& c, const Code& code, P primitive, F function) {
  // The callbacks select the form. An absent primitive or function adds no bytes.
  std::string bytes = c.Id;
  appendCall(bytes, c.Call);
  if (c.Primitive) primitive(bytes, *c.Primitive, code, 1);
  if (c.Function) function(bytes, *c.Function, code);
  return blake2b512(bytes);
}

std::string checksumOf(const std::map<uint64_t, std::string>& sums, uint64_t ref) {
  auto it = sums.find(ref);
  // A missing ref gives empty text, not a panic, so lists built from refs keep one position for
  // each ref.
  return it == sums.end() ? std::string() : it->second;
}

std::vector<std::string> checksumsOf(const CodeBundle& bundle, bool entry) {
  std::vector<std::string> out;
  if (!bundle.CodeV2 || bundle.CodeV2->Blocks.empty() || !bundle.CodeV2->Blocks[0]) return out;
  const Block& b = *bundle.CodeV2->Blocks[0];
  for (uint64_t ref : entry ? b.Entrypoints : b.Datapoints) {
    out.push_back(checksumOf(bundle.CodeV2->Checksums, ref));
  }
  return out;
}

}  // namespace

std::string ChecksumV2(const Chunk& c, const CodeV2& code) {
  return chunkChecksum(c, code, primitiveV2, functionV2);
}

// Returns the raw bytes that a chunk's digest is taken over, not a digest.
std::string checksumV2(const Function& f, const CodeV2& code) {
  std::string out;
  functionV2(out, f, code);
  return out;
}

std::string checksumV2(const Primitive& p, const CodeV2& code) {
  std::string out;
  primitiveV2(out, p, code, 1);
  return out;
}

std::string ChecksumV1(const Chunk& c, const CodeV1& code) {
  return chunkChecksum(c, code, primitiveV1, functionV1);
}

std::string checksumV1(const Function& f, const CodeV1& code) {
  std::string out;
  functionV1(out, f, code);
  return out;
}

std::string checksumV1(const Primitive& p, const CodeV1& code) {
  std::string out;
  primitiveV1(out, p, code, 1);
  return out;
}

std::string BlockChecksum(const Block& b, const CodeV2& code) {
  types::Fast sum;
  // Add returns the new fold, hence the assignment. The fold depends on order, so rearranging
  // entry points changes the block's sum.
  for (uint64_t ref : b.Entrypoints) sum = sum.Add(checksumOf(code.Checksums, ref));
  return sum.String();
}

std::string CodeChecksum(const CodeV2& code) {
  types::Fast sum;
  for (const auto& b : code.Blocks) {
    // A null block folds like an empty one.
    sum = sum.Add(b ? BlockChecksum(*b, code) : BlockChecksum(Block::default_instance(), code));
  }
  // std::map keeps the assertion refs in ascending order.
  for (const auto& [ref, assertion] : code.Assertions)
    sum = sum.Add(checksumOf(code.Checksums, ref));
  return sum.String();
}

// The old id does not enter the sum, so a repeated call on unchanged code gives the same id. Call
// it after the last change to blocks, checksums or assertions.
void UpdateID(CodeV2& code) { code.Id = CodeChecksum(code); }

ResultsByChecksum FilterResults(const CodeBundle& bundle, const ResultsByChecksum& results) {
  ResultsByChecksum out;
  if (!bundle.CodeV2) return out;
  for (const auto& [ref, sum] : bundle.CodeV2->Checksums) {
    auto it = results.find(sum);
    // Refs that share a checksum write the same entry, and a null result is left out.
    if (it != results.end() && it->second) out[sum] = it->second;
  }
  return out;
}

std::vector<std::string> EntrypointChecksums(const CodeBundle& bundle) {
  return checksumsOf(bundle, true);
}

std::vector<std::string> DatapointChecksums(const CodeBundle& bundle) {
  return checksumsOf(bundle, false);
}

std::vector<std::string> CodepointChecksums(const CodeBundle& bundle) {
  std::vector<std::string> out = EntrypointChecksums(bundle);
  std::vector<std::string> data = DatapointChecksums(bundle);
  // Entry points come first, and a ref in both lists appears twice.
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace kyt::llx
