/*
 * Assembles compiled code in memory for tests. The lit functions wrap primitives as read-only
 * arguments, and CodeBuilder clones them into chunks, so one literal can serve several calls.
 * Chunks go to the block on top of a stack of block refs; a nested block pushes its ref, runs a
 * callback that adds its chunks, and pops it again. The refs handed back are the inputs of later
 * calls, so a value is added before the call that binds to it.
 */
#include "llx/testing/code_builder.h"

#include "llx/checksum.h"
#include "llx/code.h"
#include "types/primitive.h"
#include "types/timex.h"
#include "types/valuebytes.h"

namespace kyt::llx::testing {
namespace {

Arg wrap(types::PrimitivePtr p) { return Arg{std::shared_ptr<const Primitive>(std::move(p))}; }

// Gives the code its own copy of the argument. An Arg without a primitive becomes a blank
// Primitive, so the code holds no null pointer for it.
std::unique_ptr<Primitive> place(const Arg& a) {
  return a.p ? a.p->CloneVT() : std::make_unique<Primitive>();
}

}  // namespace

namespace lit {
Arg Null() { return wrap(types::Copy(types::nullPrimitive())); }
Arg Empty() { return wrap(types::Copy(types::emptyPrimitive())); }
Arg Unset() { return wrap(types::Copy(types::unsetPrimitive())); }
Arg Bool(bool b) { return wrap(types::BoolPrimitive(b)); }
Arg Int(int64_t n) { return wrap(types::IntPrimitive(n)); }
Arg Float(double f) { return wrap(types::FloatPrimitive(f)); }
Arg Str(std::string s) { return wrap(types::StringPrimitive(std::move(s))); }
Arg Regex(std::string s) { return wrap(types::RegexPrimitive(std::move(s))); }
Arg Version(std::string s) { return wrap(types::NewPrimitive(types::Version, std::move(s))); }
Arg Time(int64_t unixSeconds) {
  timex::Time t = timex::Time::Unix(unixSeconds, 0, timex::Zone::UTC());
  return wrap(types::TimePrimitive(&t));
}
// The ref is stored the way a signed integer is, through int2bytes, with the Ref type marking it
// as a reference.
Arg Ref(uint64_t ref) {
  return wrap(types::NewPrimitive(types::Ref, types::int2bytes(static_cast<int64_t>(ref))));
}
Arg Fn(uint64_t blockRef) { return wrap(types::FunctionPrimitive(blockRef)); }
Arg List(const types::Type& element, const std::vector<Arg>& elements) {
  std::vector<types::PrimitivePtr> list;
  for (const Arg& e : elements) list.push_back(place(e));
  return wrap(types::ArrayPrimitive(std::move(list), element));
}
Arg Map(const types::Type& value, const std::vector<std::pair<std::string, Arg>>& entries) {
  auto p = types::NewPrimitive(types::Map(types::String, value));
  // A key listed twice keeps its last value, because the assignment overwrites the earlier one.
  for (const auto& [k, v] : entries) p->Map[k] = place(v);
  return wrap(std::move(p));
}
Arg BlockArgs(const std::vector<Arg>& args) {
  auto p = types::NewPrimitive(types::Array(types::Any));
  for (const Arg& a : args) p->Array.push_back(place(a));
  return wrap(std::move(p));
}
Arg Raw(std::string typeCode, std::string valueBytes) {
  return wrap(types::NewPrimitive(types::Type(std::move(typeCode)), std::move(valueBytes)));
}
}  // namespace lit

std::string Key(std::string_view op, const types::Type& arg) {
  return std::string(op) + arg.Code();
}

// The first block is opened here, so CurrentBlock has something to read before the caller has
// opened a block.
CodeBuilder::CodeBuilder() : code_(std::make_unique<CodeV2>()) {
  blocks_.push_back(AddBlock(*code_).second);
}

uint64_t CodeBuilder::Add(std::unique_ptr<Chunk> chunk) {
  return AddChunk(*code_, CurrentBlock(), std::move(chunk));
}

uint64_t CodeBuilder::Value(const Arg& v) {
  auto c = std::make_unique<Chunk>();
  c->Call = Chunk_Call::PRIMITIVE;
  c->Primitive = place(v);
  return Add(std::move(c));
}

uint64_t CodeBuilder::Property(std::string name, const types::Type& t) {
  auto c = std::make_unique<Chunk>();
  c->Call = Chunk_Call::PROPERTY;
  c->Id = std::move(name);
  // The primitive carries the property's type; no value is given, as that has to be supplied when
  // the code runs.
  c->Primitive = types::NewPrimitive(t);
  return Add(std::move(c));
}

uint64_t CodeBuilder::Call(uint64_t bound, std::string id, const std::vector<Arg>& args,
                           const types::Type& result) {
  auto c = std::make_unique<Chunk>();
  c->Call = Chunk_Call::FUNCTION;
  c->Id = std::move(id);
  c->Function = std::make_unique<Function>();
  c->Function->Binding = bound;
  c->Function->Type = result.Code();
  for (const Arg& a : args) c->Function->Args.push_back(place(a));
  return Add(std::move(c));
}

uint64_t CodeBuilder::Global(std::string id, const std::vector<Arg>& args,
                             const types::Type& result) {
  // Binding 0 stands for no bound value.
  return Call(0, std::move(id), args, result);
}

void CodeBuilder::Entrypoint(uint64_t ref) {
  // Block numbers start at 1 and the Blocks list at 0, so block 1 is found at index 0.
  code_->Blocks[BlockNumber(CurrentBlock()) - 1]->Entrypoints.push_back(ref);
}

void CodeBuilder::Datapoint(uint64_t ref) {
  code_->Blocks[BlockNumber(CurrentBlock()) - 1]->Datapoints.push_back(ref);
}

// The order matters. The new ref is pushed before the callback so that chunks and entry points
// added there land in this block, and popped afterwards so that the caller carries on in the outer
// one. The placeholders are added before the body, which needs their refs as its parameters.
uint64_t CodeBuilder::block(int params, bool single, const Body& body) {
  auto [b, ref] = AddBlock(*code_);
  b->SingleValue = single;
  blocks_.push_back(ref);
  Params refs;
  for (int i = 0; i < params; ++i) {
    // The placeholder's checksum names its place, as a compiler would choose one.
    Chunk naming;
    // With block ref R and two parameters the ids end in R+1 and R+2, so the checksums are taken
    // over different ids.
    naming.Id = "param:" + std::to_string(ref + i + 1);
    refs.push_back(AddArgumentPlaceholder(*code_, ref, types::Any, ChecksumV2(naming, *code_)));
  }
  body(*this, refs);
  blocks_.pop_back();
  return ref;
}

uint64_t CodeBuilder::Block(int params, const Body& body) { return block(params, false, body); }

uint64_t CodeBuilder::SingleValueBlock(int params, const Body& body) {
  return block(params, true, body);
}

// A ref the code holds no checksum for throws from at() instead of answering an empty text.
const std::string& CodeBuilder::Checksum(uint64_t ref) const { return code_->Checksums.at(ref); }

std::shared_ptr<const CodeV2> CodeBuilder::Build() const {
  std::shared_ptr<CodeV2> code = code_->CloneVT();
  // The id is set on the clone, so chunks added to the builder later do not alter code already
  // handed out.
  UpdateID(*code);
  return code;
}

}  // namespace kyt::llx::testing
