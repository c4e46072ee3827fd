#include "replies.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <expat.h>
#include <fmt/format.h>

#include "utils/strings.h"

namespace devsim {

namespace {

std::string_view Local(const char* name) {
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

struct Canonicalizer {
  std::string out;
  std::string text;               // character data of the open element
  std::vector<bool> has_content;  // per open element
  int depth = 0;

  void FlushText() {
    std::string t(kyt::StripAsciiWhitespace(text));
    text.clear();
    if (t.empty() || has_content.empty()) return;
    Open();
    out += Escape(t);
  }
  // The open element gets content: its start tag is closed with ">".
  void Open() {
    if (!has_content.back()) {
      out += ">";
      has_content.back() = true;
    }
  }

  static void OnStart(void* ud, const char* name, const char** attrs) {
    auto* c = static_cast<Canonicalizer*>(ud);
    if (++c->depth == 1) return;  // the wrapper
    c->FlushText();
    if (!c->has_content.empty()) c->Open();
    // Appended: GCC 12 at -O3 takes "text" + temporary for an overlapping copy.
    c->out += '<';
    c->out += Local(name);
    for (const char** a = attrs; *a != nullptr; a += 2) {
      std::string_view n(a[0]);
      if (n == "xmlns" || n.starts_with("xmlns:")) continue;
      c->out += fmt::format(" {}=\"{}\"", Local(a[0]), Escape(a[1]));
    }
    c->has_content.push_back(false);
  }
  static void OnEnd(void* ud, const char* name) {
    auto* c = static_cast<Canonicalizer*>(ud);
    if (c->depth-- == 1) return;
    c->FlushText();
    c->out += c->has_content.back() ? "</" + std::string(Local(name)) + ">" : "/>";
    c->has_content.pop_back();
  }
  static void OnText(void* ud, const char* s, int len) {
    static_cast<Canonicalizer*>(ud)->text.append(s, static_cast<std::size_t>(len));
  }
};

}  // namespace

std::optional<std::string> CanonicalRequest(const std::string& request) {
  Canonicalizer c;
  // Namespace processing off: names arrive as written and their prefixes are dropped above.
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (p == nullptr) return std::nullopt;
  XML_SetUserData(p, &c);
  XML_SetElementHandler(p, &Canonicalizer::OnStart, &Canonicalizer::OnEnd);
  XML_SetCharacterDataHandler(p, &Canonicalizer::OnText);
  std::string doc = "<r>" + request + "</r>";
  bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  if (!ok) return std::nullopt;
  return c.out;
}

// requests.txt: one "REQUEST<TAB>FILE" a line; blank lines and lines starting with # skipped.
kyt::Result<ReplyStore> ReplyStore::Load(const std::string& dir) {
  std::ifstream index(dir + "/requests.txt");
  if (!index) return kyt::Fail(fmt::format("cannot read {}/requests.txt", dir));
  ReplyStore store;
  std::string line;
  while (std::getline(index, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos) return kyt::Fail(fmt::format("bad index line: {}", line));
    std::string file = dir + "/" + std::string(kyt::StripAsciiWhitespace(line.substr(tab + 1)));
    std::ifstream in(file, std::ios::binary);
    if (!in) return kyt::Fail(fmt::format("cannot read {}", file));
    std::stringstream body;
    body << in.rdbuf();
    auto key = CanonicalRequest(std::string(kyt::StripAsciiWhitespace(line.substr(0, tab))));
    if (!key) return kyt::Fail(fmt::format("request is not well-formed: {}", line));
    store.replies_[*key] = body.str();
  }
  return store;
}

const std::string* ReplyStore::Find(const std::string& request) const {
  auto key = CanonicalRequest(request);
  if (!key) return nullptr;
  auto it = replies_.find(*key);
  return it == replies_.end() ? nullptr : &it->second;
}

bool FaultApplies(const Settings& s, const std::string& request) {
  if (s.fault == Fault::kNone) return false;
  if (s.fault_match.empty()) return request.find("<get-system-information") == std::string::npos;
  return request.find(s.fault_match) != std::string::npos;
}

}  // namespace devsim
