#include "xml/decoder.h"

#include <algorithm>
#include <random>
#include <string>

#include <expat.h>

#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::xml {

namespace detail {

Node& At(Node& root, std::string_view path) {
  Node* n = &root;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (step.empty()) BadDescription(path);
    // Steps below a nested record belong to that record's own description.
    if (n->sub != Node::Sub::kNone) BadDescription(step);
    Node* next = nullptr;
    for (auto& [name, child] : n->children) {
      if (name == step) next = child.get();
    }
    if (next == nullptr) {
      n->children.emplace_back(std::string(step), std::make_unique<Node>());
      next = n->children.back().second.get();
    }
    n = next;
  }
  return *n;
}

}  // namespace detail

void BadDescription(std::string_view path) {
  throw Panic("xml: conflicting record description at " + std::string(path));
}

namespace {

unsigned long ProcessSalt() {
  static const unsigned long salt = [] {
    std::random_device rd;
    unsigned long v = 0;
    while (v == 0) v = (static_cast<unsigned long>(rd()) << 32) ^ rd();  // 0 means "no salt"
    return v;
  }();
  return salt;
}

std::string_view LocalName(const char* name) {
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// A deactivated statement or an annotation, which a reader of what is in effect passes by.
bool Inactive(const char* name, const char** attrs) {
  if (std::string_view(name) == "junos:comment") return true;
  for (const char** a = attrs; *a != nullptr; a += 2) {
    if (std::string_view(a[0]) == "inactive" && std::string_view(a[1]) == "inactive") return true;
  }
  return false;
}

// One open element that the description names.
struct Frame {
  const detail::Node* node = nullptr;    // bindings of this element
  void* owner = nullptr;                 // object the bindings write to
  const detail::Node* lookup = nullptr;  // where children of this element are looked up
  void* object = nullptr;                // object those children write to
  std::string text;                      // own character data, collected only when bound
};

class Walker {
 public:
  Walker(const detail::Node& root, void* target, const Options& options, DocumentInfo* info)
      : root_(root), target_(target), options_(options), info_(info) {}

  Status Run(std::string_view xml) {
    // White space before the XML declaration (a device's line feed after the previous message's
    // end marker) is not part of the document.
    while (!xml.empty() && (xml[0] == ' ' || xml[0] == '\t' || xml[0] == '\n' || xml[0] == '\r')) {
      xml.remove_prefix(1);
      ++base_;
    }
    // Small documents (most replies) reuse this thread's parser: creating one costs about as
    // much as parsing a short reply.
    constexpr std::size_t kReuseBelow = 64 * 1024;
    struct Cached {
      XML_Parser parser = nullptr;
      bool busy = false;
      ~Cached() {
        if (parser != nullptr) XML_ParserFree(parser);
      }
    };
    thread_local Cached cached;
    bool reuse = xml.size() < kReuseBelow && !cached.busy;
    XML_Parser p = nullptr;
    // Text is UTF-8 whatever a declaration says: replies are repaired to UTF-8 before decoding.
    if (reuse && cached.parser != nullptr && XML_ParserReset(cached.parser, "UTF-8") == XML_TRUE) {
      p = cached.parser;
    } else {
      if (reuse && cached.parser != nullptr) {
        XML_ParserFree(cached.parser);
        cached.parser = nullptr;
      }
      p = XML_ParserCreate("UTF-8");
      if (p == nullptr) return Fail("XML parser could not be created");
      if (reuse) cached.parser = p;
    }
    if (reuse) cached.busy = true;
    parser_ = p;
    // One random salt per process keeps the hash tables unpredictable to a hostile document
    // without expat gathering fresh entropy (system calls) for every reply.
    XML_SetHashSalt(p, ProcessSalt());
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Walker::OnStart, &Walker::OnEnd);
    XML_SetCharacterDataHandler(p, &Walker::OnText);
    XML_SetEntityDeclHandler(p, &Walker::OnEntityDecl);
    XML_SetSkippedEntityHandler(p, &Walker::OnSkippedEntity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

    Status result;
    // expat copies what it is given into its own buffer: pieces keep that buffer small however
    // large the document is.
    constexpr std::size_t kPiece = 256 * 1024;
    std::size_t off = 0;
    do {
      std::size_t n = std::min(kPiece, xml.size() - off);
      bool last = off + n == xml.size();
      if (XML_Parse(p, xml.data() + off, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        if (!error_.empty()) {
          result = Fail(error_);
        } else {
          result = Fail(fmt::format("XML syntax error on line {}: {}", XML_GetCurrentLineNumber(p),
                                    XML_ErrorString(XML_GetErrorCode(p))));
        }
        break;
      }
      off += n;
    } while (off < xml.size());
    if (reuse) {
      cached.busy = false;
    } else {
      XML_ParserFree(p);
    }
    return result;
  }

 private:
  // Byte offset in the caller's input of the current event, plus `extra`.
  std::size_t Offset(int extra) const {
    return base_ + static_cast<std::size_t>(XML_GetCurrentByteIndex(parser_) + extra);
  }

  void Stop(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    XML_StopParser(parser_, XML_FALSE);
  }

  // Frames are reused so their text buffers keep their capacity.
  void Push(const detail::Node* node, void* owner, const detail::Node* lookup, void* object) {
    if (open_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[open_++];
    f.node = node;
    f.owner = owner;
    f.lookup = lookup;
    f.object = object;
    f.text.clear();
  }

  void NoteFirstChild(const char* name, const char** attrs) {
    if (info_ == nullptr || info_->child_elements++ > 0) return;
    auto& c = info_->first_child;
    c.local_name = std::string(LocalName(name));
    for (const char** a = attrs; *a != nullptr; a += 2) {
      std::string_view n(*a);
      if (n != "xmlns" && !n.starts_with("xmlns:")) c.only_namespace_attributes = false;
    }
    c.inner_begin = Offset(XML_GetCurrentByteCount(parser_));
    c.inner_end = c.inner_begin;
  }

  void NoteTopElement(std::string_view local) {
    auto& seen = info_->top_elements;
    if (std::find(seen.begin(), seen.end(), local) == seen.end()) seen.emplace_back(local);
  }

  static void OnStart(void* ud, const char* name, const char** attrs) {
    auto* w = static_cast<Walker*>(ud);
    if (++w->depth_ > w->options_.max_depth) {
      w->Stop(fmt::format("XML nesting deeper than {} elements", w->options_.max_depth));
      return;
    }
    if (w->depth_ == 1) {
      if (w->info_ != nullptr) {
        w->info_->root_name = std::string(LocalName(name));
        for (const char** a = attrs; *a != nullptr; a += 2) {
          w->info_->root_attributes.emplace_back(a[0], a[1]);
        }
        auto end = w->Offset(XML_GetCurrentByteCount(w->parser_));
        w->info_->inner_begin = end;
        w->info_->inner_end = end;
      }
      w->Push(nullptr, nullptr, &w->root_, w->target_);
      return;
    }
    if (w->depth_ == 2) w->NoteFirstChild(name, attrs);
    if (w->skip_ > 0) {
      ++w->skip_;
      return;
    }
    if (w->options_.skip_inactive && Inactive(name, attrs)) {
      w->skip_ = 1;
      return;
    }
    Frame& top = w->frames_[w->open_ - 1];
    if (top.node != nullptr) {
      for (const auto& f : top.node->child_names) f(top.owner, LocalName(name));
    }
    std::string_view local = LocalName(name);
    const detail::Node* n = top.lookup->Child(local);
    void* owner = top.object;
    bool embedded = false;
    if (n == nullptr) {
      for (const auto& [enter, record] : top.lookup->embedded) {
        n = record->Child(local);
        if (n != nullptr) {
          owner = enter(top.object);
          embedded = true;
          break;
        }
      }
    }
    if (n == nullptr) n = top.lookup->Any();
    if (n == nullptr) {
      w->skip_ = 1;
      return;
    }
    if (w->info_ != nullptr && (embedded || top.lookup == &w->root_)) w->NoteTopElement(local);
    for (const auto& flag : n->flags) flag(owner);
    void* object = owner;
    const detail::Node* lookup = n;
    if (n->sub != detail::Node::Sub::kNone) {
      object = n->enter(owner);
      lookup = n->SubRoot();
      for (const auto& f : lookup->element_names) f(object, LocalName(name));
    }
    w->Push(n, owner, lookup, object);
  }

  static void OnEnd(void* ud, const char* /*name*/) {
    auto* w = static_cast<Walker*>(ud);
    --w->depth_;
    if (w->depth_ == 1 && w->info_ != nullptr && w->info_->child_elements == 1) {
      auto at = w->Offset(0);
      auto& c = w->info_->first_child;
      if (at > c.inner_begin) c.inner_end = at;
    }
    if (w->skip_ > 0) {
      --w->skip_;
      return;
    }
    Frame& top = w->frames_[w->open_ - 1];
    if (w->depth_ == 0) {
      if (w->info_ != nullptr) {
        auto at = w->Offset(0);
        // An empty root element (<a/>) ends where it began.
        if (at > w->info_->inner_begin) w->info_->inner_end = at;
      }
    } else {
      // The record's own copy first: the element's bindings may take the text away.
      if (top.lookup != top.node) {
        for (const auto& f : top.lookup->element_texts) f(top.object, std::string(top.text));
      }
      const auto& texts = top.node->texts;
      if (!texts.empty()) {
        for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
          texts[i](top.owner, std::string(top.text));
        }
        texts.back()(top.owner, std::move(top.text));
      }
    }
    --w->open_;
  }

  static void OnText(void* ud, const XML_Char* s, int len) {
    auto* w = static_cast<Walker*>(ud);
    if (w->depth_ == 1 && w->info_ != nullptr && !w->info_->loose_text) {
      for (int i = 0; i < len; ++i) {
        char c = s[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') w->info_->loose_text = true;
      }
    }
    if (w->skip_ > 0 || w->open_ == 0) return;
    Frame& top = w->frames_[w->open_ - 1];
    if (top.node != nullptr && (!top.node->texts.empty() ||
                                (top.lookup != top.node && !top.lookup->element_texts.empty()))) {
      top.text.append(s, static_cast<std::size_t>(len));
    }
  }

  static void OnEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Walker*>(ud)->Stop("XML entity declarations are not accepted");
  }

  static void OnSkippedEntity(void* ud, const XML_Char* name, int) {
    static_cast<Walker*>(ud)->Stop(fmt::format("XML entity {} is not defined", EscapeShown(name)));
  }

  const detail::Node& root_;
  void* target_;
  const Options& options_;
  DocumentInfo* info_;
  XML_Parser parser_ = nullptr;
  std::vector<Frame> frames_;
  std::size_t open_ = 0;  // frames in use
  std::size_t depth_ = 0;
  std::size_t skip_ = 0;  // depth inside an element nobody asked for
  std::string error_;
  std::size_t base_ = 0;  // leading white space skipped before the parser
};

}  // namespace

Status DecodeInto(std::string_view xml, const detail::Node& root, void* target,
                  const Options& options, DocumentInfo* info) {
  return Walker(root, target, options, info).Run(xml);
}

}  // namespace kyt::xml
