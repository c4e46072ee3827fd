#include "replies.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace devsim {

namespace {
std::string Trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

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
    std::string file = dir + "/" + Trim(line.substr(tab + 1));
    std::ifstream in(file, std::ios::binary);
    if (!in) return kyt::Fail(fmt::format("cannot read {}", file));
    std::stringstream body;
    body << in.rdbuf();
    store.replies_[Trim(line.substr(0, tab))] = body.str();
  }
  return store;
}

const std::string* ReplyStore::Find(const std::string& request) const {
  auto it = replies_.find(Trim(request));
  return it == replies_.end() ? nullptr : &it->second;
}

bool FaultApplies(const Settings& s, const std::string& request) {
  if (s.fault == Fault::kNone) return false;
  if (s.fault_match.empty()) return request.find("<get-system-information") == std::string::npos;
  return request.find(s.fault_match) != std::string::npos;
}

}  // namespace devsim
