/*
 * Turns XML into Element trees and back, reads configuration requests, applies groups to a
 * configuration and cuts out the part a filter selects. ParseElement feeds expat, whose callbacks
 * in Builder grow the tree on a stack of open elements, and Serialize writes such a tree out.
 * Names stay in the tree with their prefixes, while look-ups compare Local(). ApplyGroups first
 * takes the groups out of the tree and then fills it from the top down, what a node already has
 * going before what groups offer.
 */
#include "configuration.h"

#include <set>

#include <expat.h>
#include <fmt/format.h>

#include "utils/strings.h"

namespace devsim {

namespace {

// Deeper requests are refused rather than walked: the filter comes from the client.
constexpr std::size_t kMaxDepth = 256;

// Expat's user data. The stack runs from the wrapper to the element being read; the wrapper at the
// bottom gives the document's outermost element a parent to be attached to. The parser is kept so
// that OnStart can stop it.
struct Builder {
  std::vector<Element> open;  // open[0] is the document's wrapper
  bool too_deep = false;
  XML_Parser parser = nullptr;

  static void OnStart(void* ud, const char* name, const char** attrs) {
    auto* b = static_cast<Builder*>(ud);
    // The wrapper counts in the size, so 256 elements may be open and the 257th stops the parse.
    // The flag tells this apart from a syntax error.
    if (b->open.size() > kMaxDepth) {
      b->too_deep = true;
      XML_StopParser(b->parser, XML_FALSE);
      return;
    }
    Element e;
    e.name = name;
    // Expat passes one flat array, name and value in turn, ended by a null pointer.
    for (const char** a = attrs; *a != nullptr; a += 2) e.attributes.emplace_back(a[0], a[1]);
    b->open.push_back(std::move(e));
  }
  static void OnEnd(void* ud, const char*) {
    auto* b = static_cast<Builder*>(ud);
    // Moved out before the pop destroys it, then attached to the parent, which is the new top of
    // the stack.
    Element e = std::move(b->open.back());
    b->open.pop_back();
    // White space between children is mere indentation and is dropped. A leaf keeps its text even
    // if it is blank.
    if (!e.children.empty() && kyt::StripAsciiWhitespace(e.text).empty()) e.text.clear();
    b->open.back().children.push_back(std::move(e));
  }
  static void OnText(void* ud, const char* s, int len) {
    // Expat may hand over one run of text in several calls, so the pieces are appended.
    static_cast<Builder*>(ud)->open.back().text.append(s, static_cast<std::size_t>(len));
  }
};

// Text goes out ahead of the children, as Element keeps one text and not its position among them.
// An element with neither becomes a self-closing tag.
void Write(const Element& e, std::string& out) {
  out += '<';
  out += e.name;
  for (const auto& [name, value] : e.attributes) {
    out += fmt::format(" {}=\"{}\"", name, EscapeXml(value, true));
  }
  if (e.children.empty() && e.text.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  out += EscapeXml(e.text, false);
  if (!e.children.empty()) out += '\n';
  for (const auto& c : e.children) {
    Write(c, out);
    out += '\n';
  }
  out += "</";
  out += e.name;
  out += '>';
}

const Element* Child(const Element& e, std::string_view local) {
  for (const auto& c : e.children) {
    if (c.Local() == local) return &c;
  }
  return nullptr;
}

// The result is a view into the element's own attribute and lives no longer than that. A missing
// attribute and an empty one look the same to the caller.
std::string_view AttributeOf(const Element& e, std::string_view local) {
  for (const auto& [name, value] : e.attributes) {
    std::string_view n(name);
    auto colon = n.rfind(':');
    if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == local) return value;
  }
  return {};
}

// A list entry's identifier: the text of its <name> child.
std::optional<std::string> Key(const Element& e) {
  const Element* name = Child(e, "name");
  if (name == nullptr) return std::nullopt;
  return std::string(kyt::StripAsciiWhitespace(name->text));
}

bool IsLeaf(const Element& e) { return e.children.empty(); }

// The element of `in` that is the same statement as `like`: the same name and, for a list
// entry, the same identifier.
const Element* Counterpart(const Element& in, const Element& like) {
  // Two elements without a name child have equal keys, so plain containers match by element name
  // alone, while list entries named ge-0/0/0 and ge-0/0/1 stay apart.
  auto key = Key(like);
  for (const auto& c : in.children) {
    if (c.Local() == like.Local() && Key(c) == key) return &c;
  }
  return nullptr;
}

struct Step {
  std::string local;
  std::optional<std::string> key;
};

// The statement at `path` inside a group.
const Element* Descend(const Element& group, const std::vector<Step>& path) {
  // An empty path gives the group itself. The first match is taken on each level, without going
  // back to try a later one.
  const Element* at = &group;
  for (const auto& step : path) {
    const Element* next = nullptr;
    for (const auto& c : at->children) {
      if (c.Local() == step.local && Key(c) == step.key) {
        next = &c;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    at = next;
  }
  return at;
}

bool IsApplyGroups(const Element& e) {
  return e.Local() == "apply-groups" || e.Local() == "apply-groups-except";
}

// Works in two stages: the constructor moves the groups out of the tree, then Inherit fills in the
// rest. The pointers passed around in Inherit lead into groups_, which therefore must not change
// while it runs.
class Inheritance {
 public:
  // Takes the groups out of the configuration; they are not shown.
  explicit Inheritance(Element& root) {
    std::vector<Element> rest;
    for (auto& c : root.children) {
      if (c.Local() != "groups") {
        rest.push_back(std::move(c));
      } else if (auto k = Key(c)) {
        // The key is a string of its own, so it stays valid when the element is moved. A group
        // without a name cannot be referred to and is dropped.
        groups_.emplace_back(*k, std::move(c));
      }
    }
    root.children = std::move(rest);
  }

  // `from`: the same statement in the groups that apply from above, the first one winning.
  void Inherit(Element& node, const std::vector<const Element*>& from, std::vector<Step>& path) {
    // Groups named on this node come before those handed down, so the nearest reference wins. A
    // name with no group behind it adds nothing.
    std::vector<const Element*> all;
    for (const auto& c : node.children) {
      if (c.Local() != "apply-groups") continue;
      if (const Element* g = Group(kyt::StripAsciiWhitespace(c.text))) {
        // The group is entered at the node's own path. Named below interfaces, it offers only what
        // it holds under its own interfaces.
        if (const Element* at = Descend(*g, path)) all.push_back(at);
      }
    }
    all.insert(all.end(), from.begin(), from.end());
    // Done after the names were read above, since this removes the elements that hold them.
    std::erase_if(node.children, IsApplyGroups);

    for (const Element* g : all) {
      // Collected once per group, not after each addition. A group holding two leaves of the same
      // name thus brings in both, while the next group's leaf of that name is left out.
      std::set<std::string, std::less<>> leaves;  // set before this group: they win
      for (const auto& c : node.children) {
        if (IsLeaf(c)) leaves.emplace(c.Local());
      }
      for (const auto& gc : g->children) {
        // A group's own name is no statement of the configuration.
        if (IsApplyGroups(gc) || (path.empty() && gc.Local() == "name")) continue;
        // A container already present is not copied over; its contents are merged when the loop
        // below descends into it.
        if (IsLeaf(gc) ? leaves.contains(gc.Local()) : Counterpart(node, gc) != nullptr) continue;
        node.children.push_back(gc);
      }
    }
    // Statements just copied from a group are visited as well, so an apply-groups inside them
    // takes effect too.
    for (auto& c : node.children) {
      if (IsLeaf(c)) continue;
      std::vector<const Element*> below;
      for (const Element* g : all) {
        if (const Element* same = Counterpart(*g, c)) below.push_back(same);
      }
      // Popped again after the call, so that the path names the current node for the next child.
      path.push_back({std::string(c.Local()), Key(c)});
      Inherit(c, below, path);
      path.pop_back();
    }
  }

 private:
  const Element* Group(std::string_view name) const {
    for (const auto& [n, g] : groups_) {
      if (n == name) return &g;
    }
    return nullptr;
  }
  std::vector<std::pair<std::string, Element>> groups_;
};

}  // namespace

// Quotes need escaping only in attributes, which Write puts in double quotes; the closing angle
// bracket is escaped only in text.
std::string EscapeXml(std::string_view s, bool attribute) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>' && !attribute)
      out += "&gt;";
    else if (c == '"' && attribute)
      out += "&quot;";
    else
      out.push_back(c);
  }
  return out;
}

std::string_view Element::Local() const {
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

kyt::Result<Element> ParseElement(std::string_view xml) {
  Builder b;
  b.open.emplace_back();
  // Namespace processing off: names keep their prefixes, as a device writes them back.
  b.parser = XML_ParserCreate("UTF-8");
  if (b.parser == nullptr) return kyt::Fail("out of memory");
  XML_SetUserData(b.parser, &b);
  XML_SetElementHandler(b.parser, &Builder::OnStart, &Builder::OnEnd);
  XML_SetCharacterDataHandler(b.parser, &Builder::OnText);
  bool ok =
      XML_Parse(b.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  // The error has to be read before the parser is freed.
  std::string why = ok ? "" : XML_ErrorString(XML_GetErrorCode(b.parser));
  XML_ParserFree(b.parser);
  // Checked first because a stopped parse fails as well, and its expat message would hide the real
  // reason.
  if (b.too_deep) return kyt::Fail(fmt::format("nested deeper than {} elements", kMaxDepth));
  if (!ok) return kyt::Fail(why);
  if (b.open.size() != 1 || b.open[0].children.size() != 1) return kyt::Fail("not one element");
  return std::move(b.open[0].children[0]);
}

std::string Serialize(const Element& e) {
  std::string out;
  Write(e, out);
  return out;
}

// Gives no value for text that does not parse, for a root other than the two known ones, and for a
// filter of a type other than subtree. A request without a configuration element is still a
// request and has no filter set.
std::optional<ConfigRequest> ReadConfigRequest(const std::string& request) {
  auto parsed = ParseElement(request);
  if (!parsed) return std::nullopt;
  const Element& r = *parsed;
  ConfigRequest out;
  const Element* holder = &r;
  if (r.Local() == "get-config") {
    out.get_config = true;
    holder = Child(r, "filter");
    // A filter without a type counts as subtree.
    if (holder != nullptr && !AttributeOf(*holder, "type").empty() &&
        AttributeOf(*holder, "type") != "subtree") {
      return std::nullopt;
    }
  } else if (r.Local() == "get-configuration") {
    out.inherit = AttributeOf(r, "inherit") == "inherit";
  } else {
    return std::nullopt;
  }
  if (holder != nullptr) {
    if (const Element* c = Child(*holder, "configuration")) out.filter = *c;
  }
  return out;
}

std::string AsGetConfig(const ConfigRequest& r) {
  return fmt::format(
      "<get-config><source><running/></source><filter type=\"subtree\">{}</filter></get-config>",
      r.filter ? Serialize(*r.filter) : "");
}

Element ApplyGroups(Element configuration) {
  Inheritance in(configuration);
  // Starts empty because the root is not a step; Inherit also tells by this that it is at the top,
  // where a group's own name must be left out.
  std::vector<Step> path;
  in.Inherit(configuration, {}, path);
  return configuration;
}

// Walks data and filter side by side and builds a new tree in the order of the data. Each
// container on the way keeps its name and attributes.
Element SelectSubtree(const Element& data, const Element& filter) {
  Element out;
  out.name = data.name;
  out.attributes = data.attributes;
  for (const auto& c : data.children) {
    const Element* f = Child(filter, c.Local());
    if (f == nullptr) continue;
    if (f->children.empty()) {
      out.children.push_back(c);  // a selection node: all of it
    } else if (Element below = SelectSubtree(c, *f); !below.children.empty()) {
      out.children.push_back(std::move(below));
    }
  }
  return out;
}

}  // namespace devsim
