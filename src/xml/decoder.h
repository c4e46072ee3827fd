// Declarative XML decoding into fixed records.
//
// A record type is described once by the element paths that feed its members; one engine walks
// any document against such a description. The rules every collector relies on:
// - the root element is not matched by name; paths start at its children;
// - elements are matched by local name (any prefix dropped), level by level; attributes ignored;
// - elements no description names are skipped with their content;
// - a text member takes the element's own character data (not text of nested elements); the
//   last occurrence wins; a missing element leaves the member untouched (empty);
// - a list of texts or records gets one entry per occurrence, in document order;
// - a single nested record that occurs again is filled again, so lists inside it add up;
// - a flag is set when its element occurs, empty or not;
// - an inlined path is transparent: the children of its elements count as the record's own;
// - an embedded record's top elements count as the embedding record's own, each read into its
//   member (after the record's own names; one level: not the embedded record's embeddings);
// - a child-name list gets the local name of every child element, in document order;
// - a path step "*" takes every element that no other step at its level names (nor a record
//   embedded there); a record read from such elements can take each one's local name and own
//   character data;
// - with `skip_inactive`, an element marked inactive="inactive" and a junos:comment element are
//   skipped with their content, as if absent (the descriptions never see them; the document's
//   own info still counts them, but not as top elements);
// - malformed XML, entity declarations and nesting past the depth limit are errors;
// - the input is read as UTF-8 whatever its declaration says; white space before it is skipped.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"
#include "xml/nested_list.h"

namespace kyt::xml {

namespace detail {

// One element name below a record (or below a path step inside it). The member bindings act on
// the object of the record in which the path was declared.
struct Node {
  enum class Sub { kNone, kOne, kMany };

  std::vector<std::pair<std::string, std::unique_ptr<Node>>> children;
  std::vector<std::function<void(void*, std::string&&)>> texts;           // own character data
  std::vector<std::function<void(void*)>> flags;                          // presence
  std::vector<std::function<void(void*, std::string_view)>> child_names;  // each child's name
  // On a record's root: the name and own character data of the element it is read from.
  std::vector<std::function<void(void*, std::string_view)>> element_names;
  std::vector<std::function<void(void*, std::string&&)>> element_texts;
  Sub sub = Sub::kNone;
  std::function<void*(void*)> enter;  // object of the nested record (kOne) or a new entry (kMany)
  std::shared_ptr<const Node> sub_root;  // nested record's description, shared
  const Node* sub_self = nullptr;        // a record nested in itself (no ownership cycle)
  // Records embedded here (at a record's root): the member they fill and their description.
  std::vector<std::pair<std::function<void*(void*)>, std::shared_ptr<const Node>>> embedded;

  const Node* Child(std::string_view local) const {
    for (const auto& [name, node] : children) {
      if (name == local) return node.get();
    }
    return nullptr;
  }
  // The "*" step, for the elements no other name takes.
  const Node* Any() const { return Child("*"); }
  const Node* SubRoot() const { return sub_self != nullptr ? sub_self : sub_root.get(); }
};

// Finds or makes the node at a "a/b/c" path below `root`.
Node& At(Node& root, std::string_view path);

}  // namespace detail

struct Options {
  // Deepest element nesting accepted; deeper documents are refused rather than walked.
  std::size_t max_depth = 10000;
  // Configurations keep a deactivated statement, marked inactive="inactive", and annotations
  // (junos:comment) beside what is in effect; readers of what is in effect skip both.
  bool skip_inactive = false;
};

// What the engine saw of the document itself, for callers that need the raw inner XML.
struct DocumentInfo {
  std::string root_name;  // local name of the root element
  std::vector<std::pair<std::string, std::string>> root_attributes;  // as written, in order
  std::size_t inner_begin = 0;  // byte offsets of the root's content in the input
  std::size_t inner_end = 0;
  std::size_t child_elements = 0;  // direct children of the root
  bool loose_text = false;         // character data other than white space directly in the root
  struct Child {
    std::string local_name;
    bool only_namespace_attributes = true;  // no attribute but xmlns and xmlns:*
    std::size_t inner_begin = 0;
    std::size_t inner_end = 0;
  } first_child;
  // Local names of the elements the description names at its top: directly below the root,
  // inside an inlined element, or the top elements of an embedded record wherever it is read.
  // Each once, in the order first met.
  std::vector<std::string> top_elements;
};

// Decodes `xml` against `root` into `target` (an object of the record type `root` describes).
Status DecodeInto(std::string_view xml, const detail::Node& root, void* target,
                  const Options& options = {}, DocumentInfo* info = nullptr);

template <class T>
class Record {
 public:
  Record() : root_(std::make_shared<detail::Node>()) {}

  Record& Text(std::string_view path, std::string T::*member) {
    detail::At(*root_, path).texts.push_back([member](void* obj, std::string&& text) {
      static_cast<T*>(obj)->*member = std::move(text);
    });
    return *this;
  }

  Record& Texts(std::string_view path, std::vector<std::string> T::*member) {
    detail::At(*root_, path).texts.push_back([member](void* obj, std::string&& text) {
      (static_cast<T*>(obj)->*member).push_back(std::move(text));
    });
    return *this;
  }

  // A text handed to a function of the object, for descriptions built from tables.
  Record& OnText(std::string_view path, std::function<void(T&, std::string&&)> set) {
    detail::At(*root_, path).texts.push_back([set = std::move(set)](void* obj, std::string&& text) {
      set(*static_cast<T*>(obj), std::move(text));
    });
    return *this;
  }

  // The local names of the child elements of `path`, every occurrence, in document order (for
  // elements that hold flags named by what they mean).
  Record& ChildNames(std::string_view path, std::vector<std::string> T::*member) {
    detail::At(*root_, path).child_names.push_back([member](void* obj, std::string_view name) {
      (static_cast<T*>(obj)->*member).emplace_back(name);
    });
    return *this;
  }

  // For a record read from the elements of a "*" step: the local name of each one, and its own
  // character data (not text of nested elements).
  Record& ElementName(std::string T::*member) {
    root_->element_names.push_back([member](void* obj, std::string_view name) {
      static_cast<T*>(obj)->*member = std::string(name);
    });
    return *this;
  }
  Record& ElementText(std::string T::*member) {
    root_->element_texts.push_back([member](void* obj, std::string&& text) {
      static_cast<T*>(obj)->*member = std::move(text);
    });
    return *this;
  }

  Record& Flag(std::string_view path, bool T::*member) {
    detail::At(*root_, path).flags.push_back([member](void* obj) {
      static_cast<T*>(obj)->*member = true;
    });
    return *this;
  }

  template <class U>
  Record& One(std::string_view path, U T::*member, const Record<U>& record) {
    detail::Node& n = Claim(path);
    n.sub = detail::Node::Sub::kOne;
    n.enter = [member](void* obj) -> void* { return &(static_cast<T*>(obj)->*member); };
    n.sub_root = record.root_;
    return *this;
  }

  template <class U>
  Record& Many(std::string_view path, std::vector<U> T::*member, const Record<U>& record) {
    detail::Node& n = Claim(path);
    n.sub = detail::Node::Sub::kMany;
    n.enter = [member](void* obj) -> void* {
      return &(static_cast<T*>(obj)->*member).emplace_back();
    };
    n.sub_root = record.root_;
    return *this;
  }

  // Entries of this same record type nested at `path` (for trees such as chassis modules).
  Record& ManySelf(std::string_view path, NestedList<T> T::*member) {
    detail::Node& n = Claim(path);
    n.sub = detail::Node::Sub::kMany;
    n.enter = [member](void* obj) -> void* {
      return &(static_cast<T*>(obj)->*member).emplace_back();
    };
    n.sub_self = root_.get();
    return *this;
  }

  // Elements at `path` are transparent: their children are read as if they stood where the
  // record starts (for wrappers that repeat a record's content, such as the per-node answers of
  // a cluster). Lists add up over all of them; single texts keep the last occurrence.
  Record& Inline(std::string_view path) {
    detail::Node& n = Claim(path);
    n.sub = detail::Node::Sub::kOne;
    n.enter = [](void* obj) -> void* { return obj; };
    n.sub_self = root_.get();
    return *this;
  }

  // The elements `record` names at its top are read as this record's own, into `member` (for a
  // wrapper that holds a record's content beside texts of its own, such as one node's answer and
  // the node's name).
  template <class U>
  Record& Embed(U T::*member, const Record<U>& record) {
    root_->embedded.emplace_back(
        [member](void* obj) -> void* { return &(static_cast<T*>(obj)->*member); }, record.root_);
    return *this;
  }

  const detail::Node& Root() const { return *root_; }

  Result<T> Decode(std::string_view xml, const Options& options = {},
                   DocumentInfo* info = nullptr) const {
    T value{};
    KYT_RETURN_IF_ERROR(DecodeInto(xml, *root_, &value, options, info));
    return value;
  }

 private:
  template <class>
  friend class Record;

  // A node can lead into one nested record; its path steps below it then belong to that record.
  detail::Node& Claim(std::string_view path);

  std::shared_ptr<detail::Node> root_;
};

// Thrown only for a description that contradicts itself, which is a programming error.
[[noreturn]] void BadDescription(std::string_view path);

template <class T>
detail::Node& Record<T>::Claim(std::string_view path) {
  detail::Node& n = detail::At(*root_, path);
  if (n.sub != detail::Node::Sub::kNone || !n.children.empty()) BadDescription(path);
  return n;
}

}  // namespace kyt::xml
