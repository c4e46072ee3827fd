// Builds compiled code for tests the way a compiler would: chunk by chunk through the real
// helpers, so every chunk gets its real checksum. A test reads like the query it stands for:
//
//   CodeBuilder b;                                      // five = 5
//   uint64_t five = b.Value(lit::Int(5));               // five == null
//   uint64_t eq = b.Call(five, Key("==", types::Nil), {lit::Null()});
//   b.Entrypoint(eq);
//
//   uint64_t body = b.Block(1, [](CodeBuilder& fb, Params p) {   // list.where(x: x == 2)
//     fb.Entrypoint(fb.Call(p[0], Key("==", types::Int), {lit::Int(2)}));
//   });
//   b.Call(list, "where", {lit::Ref(list), lit::Fn(body)});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llx/llx.kyt.h"
#include "types/type.h"
#include "types/value.h"

namespace kyt::llx::testing {

// A literal argument; copies share one primitive until it goes into the code.
struct Arg {
  std::shared_ptr<const Primitive> p;
};

namespace lit {
Arg Null();
Arg Empty();
Arg Unset();
Arg Bool(bool b);
Arg Int(int64_t n);
Arg Float(double f);
Arg Str(std::string s);
Arg Regex(std::string s);
Arg Version(std::string s);
Arg Time(int64_t unixSeconds);
// A ref to a chunk of the code.
Arg Ref(uint64_t ref);
// A function block, by its block ref.
Arg Fn(uint64_t blockRef);
// A list of the element type; a map of text keys to the value type.
Arg List(const types::Type& element, const std::vector<Arg>& elements);
Arg Map(const types::Type& value, const std::vector<std::pair<std::string, Arg>>& entries);
// The extra arguments of a block call in `if` and `switch`: a primitive whose array holds them.
Arg BlockArgs(const std::vector<Arg>& args = {});
// Any primitive, as it is.
Arg Raw(std::string typeCode, std::string valueBytes = {});
}  // namespace lit

// An operator key: the operator followed by the argument's type code.
std::string Key(std::string_view op, const types::Type& arg);

using Params = std::vector<uint64_t>;

class CodeBuilder {
 public:
  CodeBuilder();

  // Chunks of the current block (block 1 until Block says otherwise); each answers its ref.
  uint64_t Value(const Arg& v);
  uint64_t Property(std::string name, const types::Type& t);
  // A call bound to the value at `bound`; `result` is the declared result type.
  uint64_t Call(uint64_t bound, std::string id, const std::vector<Arg>& args = {},
                const types::Type& result = {});
  // A call bound to nothing: a global function or a resource.
  uint64_t Global(std::string id, const std::vector<Arg>& args = {},
                  const types::Type& result = {});
  uint64_t Add(std::unique_ptr<Chunk> chunk);

  void Entrypoint(uint64_t ref);
  void Datapoint(uint64_t ref);

  // A function block with `params` parameters whose chunks `body` adds; answers its block ref.
  using Body = std::function<void(CodeBuilder& b, const Params& params)>;
  uint64_t Block(int params, const Body& body);
  // The same, marked as giving its first entry point's value instead of a block value.
  uint64_t SingleValueBlock(int params, const Body& body);

  uint64_t CurrentBlock() const { return blocks_.back(); }
  // The checksum the code holds for a ref.
  const std::string& Checksum(uint64_t ref) const;

  // The finished code, with its id set. The builder keeps a copy to go on with.
  std::shared_ptr<const CodeV2> Build() const;
  // For doctoring code the builder cannot make.
  CodeV2& code() { return *code_; }

 private:
  uint64_t block(int params, bool single, const Body& body);

  std::unique_ptr<CodeV2> code_;
  std::vector<uint64_t> blocks_;
};

}  // namespace kyt::llx::testing
