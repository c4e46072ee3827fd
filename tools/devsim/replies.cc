/*
 * Reduces a request's XML to one canonical string and keeps reply bodies under it. Load and Find
 * both build their keys with CanonicalRequest, so an index line and an incoming request meet
 * whatever prefixes or layout each was written with. Find tries the exact key first, then the
 * whole configuration if one was loaded, then the get-config entry for the same filter.
 * FaultApplies stands apart from the store and searches the request text itself.
 */
#include "replies.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <expat.h>
#include <fmt/format.h>

#include "utils/strings.h"

namespace devsim {

namespace {

// Cuts at the last colon: "nc:filter" gives "filter", and a name without a colon comes back whole.
// The view points into expat's string, so it must be used up within the callback.
std::string_view Local(const char* name) {
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// State shared by the expat callbacks. A start tag is written without its ">", because only the
// next child, text or end tag tells whether ">" or "/>" belongs there. depth counts the wrapper
// and has_content does not, so inside the wrapper has_content holds depth - 1 entries.
struct Canonicalizer {
  std::string out;
  std::string text;               // character data of the open element
  std::vector<bool> has_content;  // per open element
  int depth = 0;

  void FlushText() {
    std::string t(kyt::StripAsciiWhitespace(text));
    text.clear();
    // White space between elements vanishes here. So does text directly inside the wrapper, where
    // no element is open: "abc<a/>" becomes "<a/>".
    if (t.empty() || has_content.empty()) return;
    Open();
    out += EscapeXml(t, false);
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
      // The remaining attributes keep their written order, so the same attributes in another order
      // give another key.
      if (n == "xmlns" || n.starts_with("xmlns:")) continue;
      c->out += fmt::format(" {}=\"{}\"", Local(a[0]), EscapeXml(a[1], true));
    }
    c->has_content.push_back(false);
  }
  static void OnEnd(void* ud, const char* name) {
    auto* c = static_cast<Canonicalizer*>(ud);
    // Compares the depth before the decrement: 1 means that the wrapper itself closes, and it has
    // no entry in has_content to pop.
    if (c->depth-- == 1) return;
    c->FlushText();
    c->out += c->has_content.back() ? "</" + std::string(Local(name)) + ">" : "/>";
    c->has_content.pop_back();
  }
  static void OnText(void* ud, const char* s, int len) {
    // Expat may deliver one run of text in several calls, so the pieces are gathered here and
    // trimmed only at the next tag.
    static_cast<Canonicalizer*>(ud)->text.append(s, static_cast<std::size_t>(len));
  }
};

}  // namespace

// The <r> wrapper gives expat the single root it needs, so sibling elements parse too and an empty
// request gives an empty key, not a failure. Example: <nc:get xmlns:nc="u"> <a> x
// </a><b></b></nc:get> becomes <get><a>x</a><b/></get>.
std::optional<std::string> CanonicalRequest(const std::string& request) {
  Canonicalizer c;
  // Namespace processing off: names arrive as written and their prefixes are dropped above.
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (p == nullptr) return std::nullopt;
  XML_SetUserData(p, &c);
  XML_SetElementHandler(p, &Canonicalizer::OnStart, &Canonicalizer::OnEnd);
  XML_SetCharacterDataHandler(p, &Canonicalizer::OnText);
  std::string doc = "<r>" + request + "</r>";
  // XML_TRUE marks the input as complete, so an element left open is an error.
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
    // When two lines have the same canonical request, the later one replaces the earlier.
    store.replies_[*key] = body.str();
  }
  std::string whole = dir + "/configuration.xml";
  // A missing file is no error and leaves configuration_ empty; one that is there but does not
  // parse fails the whole load.
  if (std::ifstream in(whole, std::ios::binary); in) {
    std::stringstream body;
    body << in.rdbuf();
    auto parsed = ParseElement(body.str());
    if (!parsed) return kyt::Fail(fmt::format("{}: {}", whole, parsed.error().Message()));
    if (parsed->Local() != "configuration") {
      return kyt::Fail(fmt::format("{}: not a <configuration>", whole));
    }
    store.configuration_ = std::move(*parsed);
  }
  return store;
}

std::optional<std::string> ReplyStore::Find(const std::string& request, bool strict) const {
  auto key = CanonicalRequest(request);
  if (!key) return std::nullopt;
  // An indexed reply wins over configuration.xml and goes out as stored, whatever `strict` says.
  if (auto it = replies_.find(*key); it != replies_.end()) return it->second;
  auto config = ReadConfigRequest(request);
  if (!config) return std::nullopt;
  auto in_data = [&](std::string text) {
    return config->get_config || strict ? "<data>\n" + text + "\n</data>\n" : text + "\n";
  };
  if (configuration_) {
    // Groups are applied before the filter, so that it also selects from what they bring in.
    const Element whole = config->inherit ? ApplyGroups(*configuration_) : *configuration_;
    return in_data(Serialize(config->filter ? SelectSubtree(whole, *config->filter) : whole));
  }
  if (config->get_config) return std::nullopt;
  auto same = CanonicalRequest(AsGetConfig(*config));
  auto it = same ? replies_.find(*same) : replies_.end();
  if (it == replies_.end()) return std::nullopt;
  // The index's files hold get-config's answer; get-configuration's is the configuration bare.
  std::string_view body = it->second;
  std::string_view inner = kyt::StripAsciiWhitespace(body);
  // Only a body with a bare <data> tag is unwrapped; one whose tag carries attributes is returned
  // as stored.
  if (strict || !inner.starts_with("<data>") || !inner.ends_with("</data>")) return it->second;
  // 6 and 7 are the lengths of "<data>" and "</data>".
  inner.remove_prefix(6);
  inner.remove_suffix(7);
  return std::string(kyt::StripAsciiWhitespace(inner)) + "\n";
}

bool FaultApplies(const Settings& s, const std::string& request) {
  if (s.fault == Fault::kNone) return false;
  // Relies on the canonical form: with a prefix, "<nc:get-system-information" would not be found
  // and the request would get the fault.
  if (s.fault_match.empty()) return request.find("<get-system-information") == std::string::npos;
  return request.find(s.fault_match) != std::string::npos;
}

}  // namespace devsim
