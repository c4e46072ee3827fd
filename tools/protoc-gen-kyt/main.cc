// protoc-gen-kyt: turns our .proto schemas into plain C++ records whose wire code is a flat list of
// calls into the one engine in src/wire. For each message it emits the record, getters, clone,
// SizeVT, the back-to-front writer and the reader; for each enum its name tables.
#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <fmt/format.h>

#include "rules.h"

#include <memory>
#include <ranges>
#include <set>
#include <string>
#include <vector>

namespace gp = google::protobuf;
using gp::Descriptor;
using gp::EnumDescriptor;
using gp::FieldDescriptor;
using gp::FileDescriptor;

namespace {

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
  return s;
}

// Field name to member name: upper-case the first letter and every lower-case letter after an
// underscore, dropping that underscore (code_v2 -> CodeV2, singleValue -> SingleValue).
std::string CamelCase(const std::string& name) {
  std::string out;
  bool up = true;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '_' && i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z') {
      up = true;
      continue;
    }
    if (up && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    up = false;
    out += c;
  }
  return out;
}

const std::set<std::string> kReserved = {"SizeVT",           "MarshalVT",        "MarshalToVT",
                                         "UnmarshalVT",      "CloneVT",          "Reset",
                                         "String",           "Descriptor",       "kFullName",
                                         "unknownFields",    "default_instance", "MarshalBackVT",
                                         "UnmarshalDepthVT", "AppendJSON",       "MarshalJSON",
                                         "UnmarshalJSON",    "ReadJSONValue",    "ReadJSONField"};

std::string Namespace(const FileDescriptor* f) { return "::" + Replace(f->package(), ".", "::"); }

// Outer_Inner name of a message or enum inside its file's namespace.
template <class D>
std::string LocalName(const D* d) {
  const std::string& full = d->full_name();
  const std::string& pkg = d->file()->package();
  std::string rel = pkg.empty() ? full : full.substr(pkg.size() + 1);
  return Replace(rel, ".", "_");
}
template <class D>
std::string QualName(const D* d) {
  return Namespace(d->file()) + "::" + LocalName(d);
}

std::string MemberName(const FieldDescriptor* f) {
  std::string m = CamelCase(f->name());
  if (kReserved.count(m) || m == LocalName(f->containing_type())) m += "_";
  return m;
}

bool IsMap(const FieldDescriptor* f) { return f->is_map(); }
const FieldDescriptor* MapKey(const FieldDescriptor* f) { return f->message_type()->field(0); }
const FieldDescriptor* MapValue(const FieldDescriptor* f) { return f->message_type()->field(1); }

std::string ScalarType(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return "std::string";
    case FieldDescriptor::TYPE_BOOL:
      return "bool";
    case FieldDescriptor::TYPE_INT32:
      return "int32_t";
    case FieldDescriptor::TYPE_INT64:
      return "int64_t";
    case FieldDescriptor::TYPE_UINT32:
      return "uint32_t";
    case FieldDescriptor::TYPE_UINT64:
      return "uint64_t";
    case FieldDescriptor::TYPE_ENUM:
      return QualName(f->enum_type());
    case FieldDescriptor::TYPE_MESSAGE:
      return (kytgen::kSharedRecordPackages.count(f->message_type()->file()->package())
                  ? "std::shared_ptr<"
                  : "std::unique_ptr<") +
             QualName(f->message_type()) + ">";
    default:
      throw std::runtime_error("unsupported field type in " + f->full_name());
  }
}

std::string MemberType(const FieldDescriptor* f) {
  if (IsMap(f)) {
    std::string map =
        kytgen::kPresenceMaps.count(f->full_name()) ? "::kyt::wire::PresenceMap<" : "std::map<";
    return map + ScalarType(MapKey(f)) + ", " + ScalarType(MapValue(f)) + ">";
  }
  if (f->is_repeated()) return "std::vector<" + ScalarType(f) + ">";
  return ScalarType(f);
}

bool IsVarintKind(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_BOOL:
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_ENUM:
      return true;
    default:
      return false;
  }
}

// Expression giving the uint64 varint of a scalar value `v` of the field's kind.
std::string VarintExpr(const FieldDescriptor* f, const std::string& v) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_BOOL:
      return "uint64_t(" + v + " ? 1 : 0)";
    case FieldDescriptor::TYPE_INT32:
      return "::kyt::wire::SignExtend(" + v + ")";
    case FieldDescriptor::TYPE_ENUM:
      return "::kyt::wire::SignExtend(static_cast<int32_t>(" + v + "))";
    case FieldDescriptor::TYPE_INT64:
      return "static_cast<uint64_t>(" + v + ")";
    default:
      return "static_cast<uint64_t>(" + v + ")";
  }
}

std::string ZeroTest(const FieldDescriptor* f, const std::string& v) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return "!" + v + ".empty()";
    case FieldDescriptor::TYPE_BOOL:
      return v;
    case FieldDescriptor::TYPE_ENUM:
      return "static_cast<int32_t>(" + v + ") != 0";
    case FieldDescriptor::TYPE_MESSAGE:
      return v + " != nullptr";
    default:
      return v + " != 0";
  }
}

// Tag bytes of field number n and wire type wt as a C++ call on the writer `w`.
std::vector<uint8_t> TagBytes(int n, int wt) {
  uint64_t v = (static_cast<uint64_t>(n) << 3) | static_cast<uint64_t>(wt);
  std::vector<uint8_t> out;
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
  return out;
}
std::string WriteTag(int n, int wt) {
  auto b = TagBytes(n, wt);
  if (b.size() == 1) return fmt::format("w.Tag1(0x{:02X});", b[0]);
  if (b.size() == 2) return fmt::format("w.Tag2(0x{:02X}, 0x{:02X});", b[0], b[1]);
  throw std::runtime_error("field number too large");
}
size_t TagSize(int n) { return TagBytes(n, 0).size(); }

class Gen {
 public:
  explicit Gen(const FileDescriptor* file) : file_(file) {
    for (int i = 0; i < file->message_type_count(); ++i) Collect(file->message_type(i));
    for (int i = 0; i < file->enum_type_count(); ++i) enums_.push_back(file->enum_type(i));
  }

  std::string Header(const std::string& base) {
    std::string h;
    h +=
        "// Generated by protoc-gen-kyt from " + file_->name() + ". Do not edit.\n#pragma once\n\n";
    h +=
        "#include <cstdint>\n#include <map>\n#include <memory>\n#include <optional>\n#include <span>\n"
        "#include <string>\n#include <string_view>\n#include <utility>\n#include <vector>\n\n"
        "#include \"utils/error.h\"\n#include \"wire/json.h\"\n#include \"wire/wire.h\"\n";
    for (int i = 0; i < file_->dependency_count(); ++i)
      h += "#include \"" + HeaderName(file_->dependency(i)) + "\"\n";
    h += "\nnamespace " + Namespace(file_).substr(2) + " {\n\n";
    h += "extern const ::kyt::wire::FileInfo " + FileVar() + ";\n\n";
    for (auto* e : enums_) h += EnumDecl(e);
    for (auto* m : messages_) h += "struct " + LocalName(m) + ";\n";
    h += "\n";
    for (auto* m : messages_) h += StructDecl(m);
    for (auto* m : messages_) h += MessageGetters(m);
    h += "}  // namespace " + Namespace(file_).substr(2) + "\n";
    (void)base;
    return h;
  }

  std::string Source(const std::string& base) {
    std::string s;
    s += "// Generated by protoc-gen-kyt from " + file_->name() + ". Do not edit.\n";
    s += "#include \"" + base +
         ".kyt.h\"\n\n#include <fmt/format.h>\n\n#include \"utils/error.h\"\n\n";
    s += "namespace " + Namespace(file_).substr(2) + " {\n\n";
    s += DescriptorData();
    for (auto* e : enums_) s += EnumDef(e);
    for (auto* m : messages_) s += MessageDef(m);
    s += "}  // namespace " + Namespace(file_).substr(2) + "\n";
    return s;
  }

  static std::string HeaderName(const FileDescriptor* f) {
    const std::string& n = f->name();
    return n.substr(0, n.size() - 6) + ".kyt.h";
  }

 private:
  void Collect(const Descriptor* m) {
    if (m->options().map_entry()) return;
    messages_.push_back(m);
    for (int i = 0; i < m->enum_type_count(); ++i) enums_.push_back(m->enum_type(i));
    for (int i = 0; i < m->nested_type_count(); ++i) Collect(m->nested_type(i));
  }

  std::string FileVar() const {
    return "kFileInfo_" + Replace(Replace(Replace(file_->name(), "/", "_"), ".", "_"), "-", "_");
  }
  static std::string FileVarOf(const FileDescriptor* f) {
    return Namespace(f) + "::kFileInfo_" +
           Replace(Replace(Replace(f->name(), "/", "_"), ".", "_"), "-", "_");
  }

  std::string EnumDecl(const EnumDescriptor* e) {
    std::string n = LocalName(e);
    std::string h = "enum class " + n + " : int32_t {\n";
    for (int i = 0; i < e->value_count(); ++i)
      h += fmt::format("  {} = {},\n", e->value(i)->name(), e->value(i)->number());
    h += "};\n";
    h += "// Name of a value, or its number in decimal when it has none.\n";
    h += "std::string " + n + "_Name(" + n + " v);\n";
    h += "std::optional<" + n + "> " + n + "_Parse(std::string_view name);\n";
    h += "extern const std::map<int32_t, std::string_view> " + n + "_name;\n";
    h += "extern const std::map<std::string_view, int32_t> " + n + "_value;\n";
    h += "// The compressed file descriptor and this enum's path in the file.\n";
    h += "std::pair<const std::string&, std::vector<int>> " + n + "_EnumDescriptor();\n";
    if (const kytgen::EnumRule* r = RuleOf(e)) {
      if (r->aliases) {
        h += r->aliases->byNumber ? "extern const std::map<int32_t, std::string_view> "
                                  : "extern const std::map<std::string_view, int32_t> ";
        h += r->aliases->name + ";\n";
      }
      h += "extern const ::kyt::wire::EnumJSON " + n + "_json;\n";
      h += "// Reads the value from JSON; `v` changes only on success.\n";
      h += "::kyt::Status " + n + "_UnmarshalJSON(" + n + "& v, std::string_view json);\n";
      if (r->writeAs != "Number")
        h += "::kyt::Result<std::string> " + n + "_MarshalJSON(" + n + " v);\n";
    }
    h += "\n";
    return h;
  }

  std::string EnumDef(const EnumDescriptor* e) {
    std::string n = LocalName(e);
    std::string s = "const std::map<int32_t, std::string_view> " + n + "_name = {\n";
    std::set<int> seen;
    for (int i = 0; i < e->value_count(); ++i)
      if (seen.insert(e->value(i)->number()).second)
        s += fmt::format("    {{{}, \"{}\"}},\n", e->value(i)->number(), e->value(i)->name());
    s += "};\nconst std::map<std::string_view, int32_t> " + n + "_value = {\n";
    for (int i = 0; i < e->value_count(); ++i)
      s += fmt::format("    {{\"{}\", {}}},\n", e->value(i)->name(), e->value(i)->number());
    s += "};\n";
    s += "std::string " + n + "_Name(" + n + " v) {\n  auto it = " + n +
         "_name.find(static_cast<int32_t>(v));\n  return it == " + n +
         "_name.end() ? std::to_string(static_cast<int32_t>(v)) : std::string(it->second);\n}\n";
    s += "std::optional<" + n + "> " + n + "_Parse(std::string_view name) {\n  auto it = " + n +
         "_value.find(name);\n  if (it == " + n +
         "_value.end()) return std::nullopt;\n  return static_cast<" + n + ">(it->second);\n}\n";
    std::vector<int> path = e->containing_type() ? Path(e->containing_type()) : std::vector<int>{};
    path.push_back(e->index());
    std::string p;
    for (int i : path) p += (p.empty() ? "" : ", ") + std::to_string(i);
    s += "std::pair<const std::string&, std::vector<int>> " + n +
         "_EnumDescriptor() {\n"
         "  return {::kyt::wire::CompressedDescriptor(" +
         FileVar() + "), {" + p + "}};\n}\n\n";
    if (const kytgen::EnumRule* r = RuleOf(e)) {
      std::string alias = "nullptr, nullptr";
      if (r->aliases) {
        const auto& a = *r->aliases;
        s += a.byNumber ? "const std::map<int32_t, std::string_view> "
                        : "const std::map<std::string_view, int32_t> ";
        s += a.name + " = {\n";
        for (const auto& [name, num] : a.entries)
          s += a.byNumber ? fmt::format("    {{{}, \"{}\"}},\n", num, name)
                          : fmt::format("    {{\"{}\", {}}},\n", name, num);
        s += "};\n";
        alias = a.byNumber ? "&" + a.name + ", nullptr" : "nullptr, &" + a.name;
      }
      s += fmt::format(
          "const ::kyt::wire::EnumJSON {0}_json = {{\"{0}\", &{0}_name, &{0}_value, {1}, ::kyt::wire::JSONWriteAs::{2}, "
          "::kyt::wire::JSONNonString::{3}, {4}, \"{5}\", {6}, \"{7}\", {8}}};\n",
          n, alias, r->writeAs, r->nonString, r->lower, r->prefix, r->exactFallback, r->unknown,
          r->rawInError);
      s += "::kyt::Status " + n + "_UnmarshalJSON(" + n +
           "& v, std::string_view json) {\n  int32_t x = static_cast<int32_t>(v);\n"
           "  KYT_RETURN_IF_ERROR(::kyt::wire::ReadEnumJSON(" +
           n + "_json, json, x));\n  v = static_cast<" + n + ">(x);\n  return {};\n}\n";
      if (r->writeAs != "Number")
        s += "::kyt::Result<std::string> " + n + "_MarshalJSON(" + n +
             " v) {\n  return ::kyt::wire::WriteEnumJSON(" + n +
             "_json, static_cast<int32_t>(v));\n}\n";
      s += "\n";
    }
    return s;
  }

  std::string StructDecl(const Descriptor* m) {
    std::string n = LocalName(m);
    std::string h = "struct " + n + " {\n";
    for (int i = 0; i < m->field_count(); ++i) {
      const FieldDescriptor* f = m->field(i);
      std::string init;
      if (!f->is_repeated() && IsVarintKind(f))
        init = f->type() == FieldDescriptor::TYPE_BOOL ? " = false" : "{}";
      h += "  " + MemberType(f) + " " + MemberName(f) + init + ";\n";
    }
    h +=
        "  std::string unknownFields;  // fields this schema does not declare, in arrival order\n\n";
    h += "  static constexpr std::string_view kFullName = \"" + m->full_name() + "\";\n";
    h += "  " + n + "();\n  ~" + n + "();\n  " + n + "(" + n + "&&) noexcept;\n  " + n +
         "& operator=(" + n + "&&) noexcept;\n  " + n + "(const " + n + "&) = delete;\n  " + n +
         "& operator=(const " + n + "&) = delete;\n\n";
    for (int i = 0; i < m->field_count(); ++i) {
      const FieldDescriptor* f = m->field(i);
      std::string mem = MemberName(f);
      std::string getter = "Get" + CamelCase(f->name());
      if (f->type() == FieldDescriptor::TYPE_MESSAGE && !f->is_repeated()) {
        h += "  const " + QualName(f->message_type()) + "& " + getter + "() const;\n";
        h += "  bool Has" + CamelCase(f->name()) + "() const { return " + mem + " != nullptr; }\n";
      } else if (f->is_repeated() || f->type() == FieldDescriptor::TYPE_STRING ||
                 f->type() == FieldDescriptor::TYPE_BYTES) {
        h += "  const " + MemberType(f) + "& " + getter + "() const { return " + mem + "; }\n";
      } else {
        h += "  " + MemberType(f) + " " + getter + "() const { return " + mem + "; }\n";
      }
    }
    h += "\n  static const " + n + "& default_instance();\n";
    h += "  size_t SizeVT() const;\n";
    h += "  ::kyt::Result<size_t> MarshalToSizedBufferVT(std::span<uint8_t> buf) const;\n";
    h += "  ::kyt::Result<size_t> MarshalToVT(std::span<uint8_t> buf) const;\n";
    h += "  ::kyt::Result<std::string> MarshalVT() const;\n";
    h += "  ::kyt::Status UnmarshalVT(std::string_view data);\n";
    h += "  std::unique_ptr<" + n + "> CloneVT() const;\n";
    h += "  void Reset();\n";
    h += "  std::string String() const;\n";
    h += "  // JSON form: proto field names, zero values left out.\n";
    h += "  ::kyt::Status AppendJSON(::kyt::wire::JSONWriter& w) const;\n";
    h += "  ::kyt::Result<std::string> MarshalJSON() const;\n";
    h += "  ::kyt::Status UnmarshalJSON(std::string_view json);\n";
    h += "  ::kyt::Status ReadJSONValue(const ::kyt::wire::JSONValue& v);\n";
    h +=
        "  static ::kyt::Status ReadJSONField(void* self, int field, const ::kyt::wire::JSONValue& v);\n";
    h += "  // The compressed file descriptor and this message's path in the file.\n";
    h += "  static std::pair<const std::string&, std::vector<int>> Descriptor();\n\n";
    h +=
        "  // Engine entry points: write ending at `pos` and return the new start; read at a depth.\n";
    h += "  size_t MarshalBackVT(uint8_t* buf, size_t pos) const;\n";
    h += "  ::kyt::Status UnmarshalDepthVT(std::string_view data, int depth);\n";
    h += "};\n\n";
    return h;
  }

  std::string MessageGetters(const Descriptor* m) {
    std::string s;
    for (int i = 0; i < m->field_count(); ++i) {
      const FieldDescriptor* f = m->field(i);
      if (f->type() == FieldDescriptor::TYPE_MESSAGE && !f->is_repeated()) {
        std::string t = QualName(f->message_type());
        s += "inline const " + t + "& " + LocalName(m) + "::Get" + CamelCase(f->name()) +
             "() const {\n  return " + MemberName(f) + " ? *" + MemberName(f) + " : " + t +
             "::default_instance();\n}\n";
      }
    }
    return s + (s.empty() ? "" : "\n");
  }

  std::string DescriptorData() {
    gp::FileDescriptorProto proto;
    file_->CopyTo(&proto);
    std::string bytes;
    proto.SerializeToString(&bytes);
    std::string s = "namespace {\nconst unsigned char kDescriptor[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i % 20 == 0) s += "\n   ";
      s += fmt::format(" {},", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    }
    s += "\n};\nconst ::kyt::wire::FileInfo* const kDeps[] = {";
    for (int i = 0; i < file_->dependency_count(); ++i)
      s += "&" + FileVarOf(file_->dependency(i)) + ", ";
    s += "nullptr};\n";
    s += "// Fields whose values the text form redacts.\nconst char* const kSecretFields[] = {";
    auto secretsOf = [&](const Descriptor* m) {
      for (int i = 0; i < m->field_count(); ++i)
        if (kytgen::kSecretFields.count(m->field(i)->full_name()))
          s += "\"" + m->field(i)->full_name() + "\", ";
    };
    for (auto* m : messages_) {
      secretsOf(m);
      // Map entries are no records of their own, but their values may be secret.
      for (int i = 0; i < m->nested_type_count(); ++i)
        if (m->nested_type(i)->options().map_entry()) secretsOf(m->nested_type(i));
    }
    s += "nullptr};\n}  // namespace\n\n";
    s += "const ::kyt::wire::FileInfo " + FileVar() + " = {\"" + file_->name() +
         "\", kDescriptor, sizeof(kDescriptor), kDeps, kSecretFields};\n";
    s +=
        "namespace {\n// Types are found by full name from the start.\n[[maybe_unused]] const bool kRegistered = (::kyt::wire::RegisterFile(" +
        FileVar() + "), true);\n}  // namespace\n\n";
    return s;
  }

  static std::vector<int> Path(const Descriptor* m) {
    std::vector<int> p;
    for (const Descriptor* d = m; d; d = d->containing_type()) p.insert(p.begin(), d->index());
    return p;
  }

  std::vector<const FieldDescriptor*> ByNumber(const Descriptor* m) {
    std::vector<const FieldDescriptor*> fs;
    for (int i = 0; i < m->field_count(); ++i) fs.push_back(m->field(i));
    std::sort(fs.begin(), fs.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
    return fs;
  }

  // ---- size ----
  std::string SizeOfScalar(const FieldDescriptor* f, const std::string& v) {
    switch (f->type()) {
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES:
        return fmt::format("::kyt::wire::LenFieldSize({}, {}.size())", TagSize(f->number()), v);
      case FieldDescriptor::TYPE_BOOL:
        return fmt::format("{}", TagSize(f->number()) + 1);
      case FieldDescriptor::TYPE_MESSAGE:
        return fmt::format("::kyt::wire::LenFieldSize({}, {} ? {}->SizeVT() : 0)",
                           TagSize(f->number()), v, v);
      default:
        return fmt::format("({} + ::kyt::wire::VarintSize({}))", TagSize(f->number()),
                           VarintExpr(f, v));
    }
  }

  std::string SizeBody(const Descriptor* m) {
    std::string s = "  size_t n = unknownFields.size();\n";
    for (auto* f : ByNumber(m)) {
      std::string v = MemberName(f);
      if (IsMap(f)) {
        auto *k = MapKey(f), *val = MapValue(f);
        s += "  for (const auto& [k, v] : " + v + ") {\n";
        s += "    size_t e = " + SizeOfScalar(k, "k") + " + " + SizeOfScalar(val, "v") + ";\n";
        s +=
            fmt::format("    n += ::kyt::wire::LenFieldSize({}, e);\n  }}\n", TagSize(f->number()));
      } else if (f->is_packed()) {
        s += "  if (!" + v + ".empty()) {\n    size_t p = 0;\n    for (auto x : " + v +
             ") p += ::kyt::wire::VarintSize(" + VarintExpr(f, "x") + ");\n";
        s +=
            fmt::format("    n += ::kyt::wire::LenFieldSize({}, p);\n  }}\n", TagSize(f->number()));
      } else if (f->is_repeated()) {
        if (IsVarintKind(f)) {
          s += "  for (auto x : " + v + ") n += " + SizeOfScalar(f, "x") + ";\n";
        } else {
          s += "  for (const auto& x : " + v + ") n += " + SizeOfScalar(f, "x") + ";\n";
        }
      } else {
        s += "  if (" + ZeroTest(f, v) + ") n += " + SizeOfScalar(f, v) + ";\n";
      }
    }
    return s + "  return n;\n";
  }

  // ---- write (back to front) ----
  std::string WriteScalar(const FieldDescriptor* f, const std::string& v, const std::string& ind) {
    switch (f->type()) {
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES:
        return ind + "w.Raw(" + v + ");\n" + ind + "w.Varint(" + v + ".size());\n" + ind +
               WriteTag(f->number(), 2) + "\n";
      case FieldDescriptor::TYPE_MESSAGE:
        return ind + "{\n" + ind + "  size_t end = w.pos();\n" + ind + "  if (" + v + ") w.Seek(" +
               v + "->MarshalBackVT(w.buf(), end));\n" + ind + "  w.LengthSince(end);\n" + ind +
               "  " + WriteTag(f->number(), 2) + "\n" + ind + "}\n";
      default:
        return ind + "w.Varint(" + VarintExpr(f, v) + ");\n" + ind + WriteTag(f->number(), 0) +
               "\n";
    }
  }

  std::string WriteBody(const Descriptor* m) {
    std::string s = "  ::kyt::wire::BackWriter w(buf, pos);\n  w.Raw(unknownFields);\n";
    auto fs = ByNumber(m);
    for (auto f : std::ranges::reverse_view(fs)) {
      std::string v = MemberName(f);
      if (IsMap(f)) {
        // Reverse iteration so entries reach the wire in ascending key order.
        s += "  for (auto it = " + v + ".rbegin(); it != " + v + ".rend(); ++it) {\n";
        s +=
            "    const auto& k = it->first;\n    const auto& v = it->second;\n    size_t entryEnd = w.pos();\n";
        s += WriteScalar(MapValue(f), "v", "    ");
        s += WriteScalar(MapKey(f), "k", "    ");
        s += "    w.LengthSince(entryEnd);\n    " + WriteTag(f->number(), 2) + "\n  }\n";
      } else if (f->is_packed()) {
        s += "  if (!" + v + ".empty()) {\n    size_t end = w.pos();\n";
        s += "    for (auto it = " + v + ".rbegin(); it != " + v + ".rend(); ++it) w.Varint(" +
             VarintExpr(f, "(*it)") + ");\n";
        s += "    w.LengthSince(end);\n    " + WriteTag(f->number(), 2) + "\n  }\n";
      } else if (f->is_repeated()) {
        s += "  for (auto it = " + v + ".rbegin(); it != " + v + ".rend(); ++it) {\n";
        s += "    const auto& x = *it;\n" + WriteScalar(f, "x", "    ") + "  }\n";
      } else {
        s += "  if (" + ZeroTest(f, v) + ") {\n" + WriteScalar(f, v, "    ") + "  }\n";
      }
    }
    return s + "  return w.pos();\n";
  }

  // ---- read ----
  // Reads a value of field f's kind into `target` from [i, limit); for messages, `target` is a
  // unique_ptr that receives a new record when empty, read at nesting `depth`.
  std::string ReadValue(const FieldDescriptor* f, const std::string& target,
                        const std::string& limit, const std::string& ind, bool mergeMessage,
                        const std::string& depth = "depth + 1") {
    switch (f->type()) {
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES:
        return ind + "{\n" + ind + "  int64_t vend;\n" + ind +
               "  KYT_RETURN_IF_ERROR(::kyt::wire::ReadLength(in, i, " + limit + ", vend));\n" +
               ind + "  " + target + ".assign(::kyt::wire::View(in, i, vend));\n" + ind +
               "  i = vend;\n" + ind + "}\n";
      case FieldDescriptor::TYPE_MESSAGE: {
        std::string t = QualName(f->message_type());
        std::string r = ind + "{\n" + ind + "  int64_t vend;\n" + ind +
                        "  KYT_RETURN_IF_ERROR(::kyt::wire::ReadLength(in, i, " + limit +
                        ", vend));\n";
        if (mergeMessage)
          r += ind + "  if (!" + target + ") " + target + " = std::make_unique<" + t + ">();\n";
        else
          r += ind + "  " + target + " = std::make_unique<" + t + ">();\n";
        r += ind + "  KYT_RETURN_IF_ERROR(" + target +
             "->UnmarshalDepthVT(::kyt::wire::View(in, i, vend), " + depth + "));\n";
        r += ind + "  i = vend;\n" + ind + "}\n";
        return r;
      }
      case FieldDescriptor::TYPE_BOOL:
        return ind + "{\n" + ind + "  uint64_t v;\n" + ind +
               "  KYT_RETURN_IF_ERROR(::kyt::wire::ReadVarint(in, i, " + limit + ", v));\n" + ind +
               "  " + target + " = v != 0;\n" + ind + "}\n";
      case FieldDescriptor::TYPE_ENUM:
        return ind + "{\n" + ind + "  uint64_t v;\n" + ind +
               "  KYT_RETURN_IF_ERROR(::kyt::wire::ReadVarint(in, i, " + limit + ", v));\n" + ind +
               "  " + target + " = static_cast<" + QualName(f->enum_type()) +
               ">(static_cast<int32_t>(static_cast<uint32_t>(v)));\n" + ind + "}\n";
      case FieldDescriptor::TYPE_INT32:
        return ind + "{\n" + ind + "  uint64_t v;\n" + ind +
               "  KYT_RETURN_IF_ERROR(::kyt::wire::ReadVarint(in, i, " + limit + ", v));\n" + ind +
               "  " + target + " = static_cast<int32_t>(static_cast<uint32_t>(v));\n" + ind + "}\n";
      default:
        return ind + "{\n" + ind + "  uint64_t v;\n" + ind +
               "  KYT_RETURN_IF_ERROR(::kyt::wire::ReadVarint(in, i, " + limit + ", v));\n" + ind +
               "  " + target + " = static_cast<" + ScalarType(f) + ">(v);\n" + ind + "}\n";
    }
  }

  std::string ReadBody(const Descriptor* m) {
    std::string n = LocalName(m);
    std::string s;
    s += "  if (depth > ::kyt::wire::kMaxDepth) return ::kyt::Fail(::kyt::wire::ErrTooDeep());\n";
    s +=
        "  const ::kyt::wire::Input in{reinterpret_cast<const uint8_t*>(data.data()), static_cast<int64_t>(data.size())};\n";
    s += "  const int64_t l = in.end;\n  int64_t i = 0;\n";
    s += "  while (i < l) {\n    const int64_t start = i;\n    uint64_t tag;\n";
    s += "    KYT_RETURN_IF_ERROR(::kyt::wire::ReadVarint(in, i, l, tag));\n";
    s += "    const int32_t fieldNum = static_cast<int32_t>(static_cast<uint32_t>(tag >> 3));\n";
    s += "    const int wireType = static_cast<int>(tag & 7);\n";
    s += "    if (wireType == 4) return ::kyt::Fail(::kyt::wire::ErrEndGroupForNonGroup(\"" + n +
         "\"));\n";
    s += "    if (fieldNum <= 0) return ::kyt::Fail(::kyt::wire::ErrIllegalTag(\"" + n +
         "\", fieldNum, wireType));\n";
    s += "    switch (fieldNum) {\n";
    for (auto* f : ByNumber(m)) {
      std::string v = MemberName(f);
      s += fmt::format("      case {}: {{\n", f->number());
      std::string wrong = "        return ::kyt::Fail(::kyt::wire::ErrWrongWireType(wireType, \"" +
                          CamelCase(f->name()) + "\"));\n";
      if (IsMap(f)) {
        auto *k = MapKey(f), *val = MapValue(f);
        s += "        if (wireType != 2)\n" + wrong;
        s +=
            "        int64_t entryEnd;\n        KYT_RETURN_IF_ERROR(::kyt::wire::ReadLength(in, i, l, entryEnd));\n";
        // An entry is a record of its own, one level below this one; a message value is two.
        s +=
            "        if (depth + 1 > ::kyt::wire::kMaxDepth) return ::kyt::Fail(::kyt::wire::ErrTooDeep());\n";
        s += "        " + ScalarType(k) + " mapkey{};\n        " + ScalarType(val) +
             " mapvalue{};\n";
        s +=
            "        while (i < entryEnd) {\n          const int64_t entryStart = i;\n          uint64_t etag;\n";
        s += "          KYT_RETURN_IF_ERROR(::kyt::wire::ReadVarint(in, i, entryEnd, etag));\n";
        s +=
            "          const int32_t en = static_cast<int32_t>(static_cast<uint32_t>(etag >> 3));\n";
        s += "          if (en == 1) {\n" +
             ReadValue(k, "mapkey", "entryEnd", "            ", false);
        s += "          } else if (en == 2) {\n" +
             ReadValue(val, "mapvalue", "entryEnd", "            ", false, "depth + 2");
        s +=
            "          } else {\n            KYT_RETURN_IF_ERROR(::kyt::wire::SkipInEntry(in, entryStart, i, entryEnd, depth + 1));\n          }\n";
        s += "        }\n        " + v +
             ".insert_or_assign(std::move(mapkey), std::move(mapvalue));\n        i = entryEnd;\n";
      } else if (f->is_repeated() && IsVarintKind(f)) {
        s += "        if (wireType == 0) {\n";
        s += "          " + ScalarType(f) + " x{};\n" + ReadValue(f, "x", "l", "          ", false);
        s += "          " + v + ".push_back(x);\n";
        s += "        } else if (wireType == 2) {\n";
        s +=
            "          int64_t post;\n          KYT_RETURN_IF_ERROR(::kyt::wire::ReadLength(in, i, l, post));\n";
        s += "          KYT_RETURN_IF_ERROR(::kyt::wire::ReadPacked(in, i, post, " + v + "));\n";
        s += "        } else {\n  " + wrong + "        }\n";
      } else if (f->is_repeated()) {
        s += "        if (wireType != 2)\n" + wrong;
        if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
          s +=
              "        int64_t post;\n        KYT_RETURN_IF_ERROR(::kyt::wire::ReadLength(in, i, l, post));\n";
          s += "        auto& x = " + v + ".emplace_back(std::make_unique<" +
               QualName(f->message_type()) + ">());\n";
          s +=
              "        KYT_RETURN_IF_ERROR(x->UnmarshalDepthVT(::kyt::wire::View(in, i, post), depth + 1));\n";
          s += "        i = post;\n";
        } else {
          s +=
              "        int64_t post;\n        KYT_RETURN_IF_ERROR(::kyt::wire::ReadLength(in, i, l, post));\n";
          s += "        " + v +
               ".emplace_back(::kyt::wire::View(in, i, post));\n        i = post;\n";
        }
      } else if (IsVarintKind(f)) {
        s += "        if (wireType != 0)\n" + wrong;
        if (f->type() == FieldDescriptor::TYPE_BOOL) {
          s += ReadValue(f, v, "l", "        ", false);
        } else if (f->type() == FieldDescriptor::TYPE_ENUM) {
          s += "        int32_t x;\n        auto st = ::kyt::wire::ReadVarintInto(in, i, l, x);\n";
          s += "        " + v + " = static_cast<" + QualName(f->enum_type()) +
               ">(x);\n        KYT_RETURN_IF_ERROR(st);\n";
        } else {
          s += "        KYT_RETURN_IF_ERROR(::kyt::wire::ReadVarintInto(in, i, l, " + v + "));\n";
        }
      } else {
        s += "        if (wireType != 2)\n" + wrong;
        s += ReadValue(f, v, "l", "        ", true);
      }
      s += "        break;\n      }\n";
    }
    s +=
        "      default:\n        KYT_RETURN_IF_ERROR(::kyt::wire::KeepUnknown(in, start, i, unknownFields, depth));\n";
    s += "    }\n  }\n  return {};\n";
    return s;
  }

  std::string CloneBody(const Descriptor* m) {
    std::string n = LocalName(m);
    std::string s = "  auto c = std::make_unique<" + n + ">();\n";
    for (int i = 0; i < m->field_count(); ++i) {
      const FieldDescriptor* f = m->field(i);
      std::string v = MemberName(f);
      bool msg = f->type() == FieldDescriptor::TYPE_MESSAGE;
      if (IsMap(f)) {
        if (MapValue(f)->type() == FieldDescriptor::TYPE_MESSAGE)
          s += "  for (const auto& [k, v] : " + v + ") c->" + v +
               ".emplace(k, ::kyt::wire::Clone(v));\n";
        else
          s += "  c->" + v + " = " + v + ";\n";
        if (kytgen::kPresenceMaps.count(f->full_name()))
          s += "  if (" + v + ".Present()) c->" + v + ".MarkPresent();\n";
      } else if (f->is_repeated() && msg) {
        s += "  c->" + v + ".reserve(" + v + ".size());\n  for (const auto& x : " + v + ") c->" +
             v + ".push_back(::kyt::wire::Clone(x));\n";
      } else if (msg) {
        s += "  c->" + v + " = ::kyt::wire::Clone(" + v + ");\n";
      } else {
        s += "  c->" + v + " = " + v + ";\n";
      }
    }
    return s + "  c->unknownFields = unknownFields;\n  return c;\n";
  }

  static const kytgen::EnumRule* RuleOf(const EnumDescriptor* e) {
    auto it = kytgen::kEnumRules.find(e->full_name());
    return it == kytgen::kEnumRules.end() ? nullptr : &it->second;
  }

  // ---- JSON ----
  std::string JSONDefs(const Descriptor* m) {
    std::string n = LocalName(m);
    std::string w = "::kyt::Status " + n +
                    "::AppendJSON(::kyt::wire::JSONWriter& w) const {\n  w.BeginObject();\n";
    std::string names;
    std::string r = "::kyt::Status " + n +
                    "::ReadJSONField(void* self, int field, const ::kyt::wire::JSONValue& v) {\n"
                    "  auto* r = static_cast<" +
                    n + "*>(self);\n  (void)r;\n  switch (field) {\n";
    for (int i = 0; i < m->field_count(); ++i) {
      const FieldDescriptor* f = m->field(i);
      std::string v = MemberName(f);
      std::string key = "    w.Key(\"" + f->name() + "\");\n";
      std::string test = f->is_repeated() ? "!" + v + ".empty()" : ZeroTest(f, v);
      const kytgen::EnumRule* rule =
          f->type() == FieldDescriptor::TYPE_ENUM ? RuleOf(f->enum_type()) : nullptr;
      names += "\"" + f->name() + "\", ";
      r += fmt::format("    case {}: ", i);
      if (rule && !f->is_repeated()) {
        std::string en = QualName(f->enum_type());
        w += "  if (" + test + ") {\n" + key + "    KYT_RETURN_IF_ERROR(w.Enum(" + en +
             "_json, static_cast<int32_t>(" + v + ")));\n  }\n";
        r += "{\n      int32_t x = static_cast<int32_t>(r->" + v +
             ");\n      KYT_RETURN_IF_ERROR(v.ReadEnum(" + en + "_json, x));\n      r->" + v +
             " = static_cast<" + en + ">(x);\n      return {};\n    }\n";
      } else if (f->type() == FieldDescriptor::TYPE_BYTES && !f->is_repeated()) {
        w += "  if (" + test + ") {\n" + key + "    w.Bytes(" + v + ");\n  }\n";
        r += "return v.ReadBytes(r->" + v + ");\n";
      } else if (f->type() == FieldDescriptor::TYPE_BYTES || (rule && f->is_repeated())) {
        throw std::runtime_error("no JSON form for lists of bytes or of named enums: " +
                                 f->full_name());
      } else {
        w +=
            "  if (" + test + ") {\n" + key + "    KYT_RETURN_IF_ERROR(w.Write(" + v + "));\n  }\n";
        r += "return ::kyt::wire::ReadInto(v, r->" + v + ");\n";
      }
    }
    w += "  w.EndObject();\n  return {};\n}\n\n";
    r += "    default: return {};\n  }\n}\n\n";
    std::string s = w + r;
    s += "::kyt::Result<std::string> " + n +
         "::MarshalJSON() const {\n  ::kyt::wire::JSONWriter w;\n"
         "  KYT_RETURN_IF_ERROR(AppendJSON(w));\n  return w.Take();\n}\n\n";
    s += "::kyt::Status " + n +
         "::ReadJSONValue(const ::kyt::wire::JSONValue& v) {\n"
         "  static const std::vector<std::string_view> kNames = {" +
         names +
         "};\n"
         "  return v.ReadObject(\"" +
         n + "\", kNames, &" + n + "::ReadJSONField, this);\n}\n\n";
    s +=
        "::kyt::Status " + n +
        "::UnmarshalJSON(std::string_view json) {\n"
        "  return ::kyt::wire::ReadJSON(json, [this](const ::kyt::wire::JSONValue& v) { return ReadJSONValue(v); });\n}\n\n";
    return s;
  }

  std::string MessageDef(const Descriptor* m) {
    std::string n = LocalName(m);
    std::string s;
    s += n + "::" + n + "() = default;\n" + n + "::~" + n + "() = default;\n";
    s += n + "::" + n + "(" + n + "&&) noexcept = default;\n";
    s += n + "& " + n + "::operator=(" + n + "&&) noexcept = default;\n\n";
    s += "const " + n + "& " + n + "::default_instance() {\n  static const " + n +
         "* const instance = new " + n + "();\n  return *instance;\n}\n\n";
    s += "size_t " + n + "::SizeVT() const {\n" + SizeBody(m) + "}\n\n";
    s += "size_t " + n + "::MarshalBackVT(uint8_t* buf, size_t pos) const {\n" + WriteBody(m) +
         "}\n\n";
    s += "::kyt::Result<size_t> " + n +
         "::MarshalToSizedBufferVT(std::span<uint8_t> buf) const {\n"
         "  return buf.size() - MarshalBackVT(buf.data(), buf.size());\n}\n\n";
    s +=
        "::kyt::Result<size_t> " + n +
        "::MarshalToVT(std::span<uint8_t> buf) const {\n"
        "  size_t size = SizeVT();\n  if (size > buf.size()) throw ::kyt::Panic(\"wire: buffer too small for the encoding\");\n"
        "  return MarshalToSizedBufferVT(buf.first(size));\n}\n\n";
    s +=
        "::kyt::Result<std::string> " + n +
        "::MarshalVT() const {\n  std::string out(SizeVT(), '\\0');\n"
        "  MarshalBackVT(reinterpret_cast<uint8_t*>(out.data()), out.size());\n  return out;\n}\n\n";
    s += "::kyt::Status " + n +
         "::UnmarshalVT(std::string_view data) { return UnmarshalDepthVT(data, 0); }\n\n";
    s += "::kyt::Status " + n + "::UnmarshalDepthVT(std::string_view data, int depth) {\n" +
         ReadBody(m) + "}\n\n";
    s += "std::unique_ptr<" + n + "> " + n + "::CloneVT() const {\n" + CloneBody(m) + "}\n\n";
    s += "void " + n + "::Reset() { *this = " + n + "(); }\n\n";
    s += "std::string " + n +
         "::String() const {\n  auto bytes = MarshalVT();\n"
         "  return ::kyt::wire::TextOf(" +
         FileVar() + ", kFullName, bytes ? *bytes : std::string());\n}\n\n";
    s += JSONDefs(m);
    std::string path;
    for (int p : Path(m)) path += (path.empty() ? "" : ", ") + std::to_string(p);
    s += "std::pair<const std::string&, std::vector<int>> " + n +
         "::Descriptor() {\n"
         "  return {::kyt::wire::CompressedDescriptor(" +
         FileVar() + "), {" + path + "}};\n}\n\n";
    return s;
  }

  const FileDescriptor* file_;
  std::vector<const Descriptor*> messages_;
  std::vector<const EnumDescriptor*> enums_;
};

class KytGenerator : public gp::compiler::CodeGenerator {
 public:
  bool Generate(const FileDescriptor* file, const std::string& /*parameter*/,
                gp::compiler::GeneratorContext* ctx, std::string* error) const override {
    try {
      Gen g(file);
      std::string base = file->name().substr(0, file->name().size() - 6);
      Write(ctx, base + ".kyt.h", g.Header(base));
      Write(ctx, base + ".kyt.cc", g.Source(base));
      return true;
    } catch (const std::exception& e) {
      *error = e.what();
      return false;
    }
  }

 private:
  static void Write(gp::compiler::GeneratorContext* ctx, const std::string& name,
                    const std::string& text) {
    std::unique_ptr<gp::io::ZeroCopyOutputStream> out(ctx->Open(name));
    void* data;
    int size;
    size_t done = 0;
    while (done < text.size() && out->Next(&data, &size)) {
      size_t n = std::min(static_cast<size_t>(size), text.size() - done);
      std::memcpy(data, text.data() + done, n);
      done += n;
      if (n < static_cast<size_t>(size)) out->BackUp(static_cast<int>(size - n));
    }
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  KytGenerator generator;
  return gp::compiler::PluginMain(argc, argv, &generator);
}
