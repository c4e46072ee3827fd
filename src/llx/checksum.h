// Code checksums. A chunk's checksum (88 characters) is the base64 of the BLAKE2b-512 digest of
// its id, call kind and the checksum bytes of its primitive and function; blocks and whole code
// get a 12-character FNV-1a fold of checksum texts. Compiled code carries these texts and results
// leave the executor under them, so they must match byte for byte whatever built the code.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "llx/llx.kyt.h"
#include "types/value.h"

namespace kyt::llx {

// Current form. Every ref a chunk names must have its checksum in the code already; a missing one
// stops with kyt::Panic.
std::string ChecksumV2(const Chunk& c, const CodeV2& code);
std::string checksumV2(const Function& f, const CodeV2& code);
std::string checksumV2(const Primitive& p, const CodeV2& code);

// Older form, over chunk numbers and nested functions.
std::string ChecksumV1(const Chunk& c, const CodeV1& code);
std::string checksumV1(const Function& f, const CodeV1& code);
std::string checksumV1(const Primitive& p, const CodeV1& code);

// The fold of the block's entry point checksums.
std::string BlockChecksum(const Block& b, const CodeV2& code);
// The fold of every block's checksum, then the checksums of the assertion refs in ascending order.
std::string CodeChecksum(const CodeV2& code);
// Sets the code's id to its checksum.
void UpdateID(CodeV2& code);

// Bundle operations.
using ResultsByChecksum = std::map<std::string, std::shared_ptr<const types::RawResult>>;
// The present results whose checksum belongs to a chunk of the bundle's code.
ResultsByChecksum FilterResults(const CodeBundle& bundle, const ResultsByChecksum& results);
std::vector<std::string> EntrypointChecksums(const CodeBundle& bundle);
std::vector<std::string> DatapointChecksums(const CodeBundle& bundle);
std::vector<std::string> CodepointChecksums(const CodeBundle& bundle);

}  // namespace kyt::llx
