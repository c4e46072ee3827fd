// Arbitrary bytes through the declarative decoder: texts, lists, flags and a self-nested record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xml/decoder.h"

namespace {

struct Node {
  std::string name;
  std::vector<std::string> tags;
  bool flag = false;
  kyt::xml::NestedList<Node> children;
};
struct Doc {
  std::vector<Node> nodes;
  std::string text;
};

// The record is built on the first call and kept in a function static, so later inputs pay only
// for decoding.
const kyt::xml::Record<Doc>& DocRecord() {
  static const kyt::xml::Record<Doc> r = [] {
    kyt::xml::Record<Node> n;
    // ManySelf takes no record argument: a child node is read by the same record that is being
    // built here.
    n.Text("name", &Node::name)
        .Texts("tag", &Node::tags)
        .Flag("flag", &Node::flag)
        .ManySelf("node", &Node::children);
    kyt::xml::Record<Doc> d;
    d.Many("list/node", &Doc::nodes, n).Text("text", &Doc::text);
    return d;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  kyt::xml::DocumentInfo info;
  kyt::xml::Options options;
  options.max_depth = 2000;
  options.skip_inactive = (size & 1) != 0;  // half the inputs read as a configuration is
  auto doc = DocRecord().Decode(in, options, &info);
  // A decoded document must report an inner range that is in order and within the input. For 10
  // bytes, 3 to 10 passes, while 7 to 3 or 3 to 11 traps.
  if (doc && (info.inner_begin > info.inner_end || info.inner_end > size)) __builtin_trap();
  return 0;
}
