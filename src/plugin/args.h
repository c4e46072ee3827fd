// The three argument forms: wire primitives of a data request, in-memory raw values, and wire
// results of recorded or stored fields.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "llx/llx.kyt.h"
#include "plugin/resources.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::plugin {

using PrimitiveArgs = std::map<std::string, std::unique_ptr<llx::Primitive>>;
using ResultArgs = std::map<std::string, std::unique_ptr<llx::Result>>;

// A field computation's "not yet available": resources::NotReady(); told apart by
// resources::IsNotReady, also when wrapped.
const kyt::Error& NotReady();

// A resource reference whose instance sits in `cache` (may be null) becomes that instance;
// anything else becomes the value of its primitive. Never fails.
types::Args PrimitiveArgsToRawDataArgs(const PrimitiveArgs& args, const Resources* cache);
// Fails on the first value whose result carries an error, naming the argument.
kyt::Result<PrimitiveArgs> RawDataArgsToPrimitiveArgs(const types::Args& args);
// Never fails. An absent result gives a null entry (no value).
types::Args ProtoArgsToRawDataArgs(const ResultArgs& fields);

}  // namespace kyt::plugin
