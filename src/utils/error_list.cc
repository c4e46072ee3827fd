#include "utils/error_list.h"

#include <memory>
#include <string_view>
#include <unordered_map>

namespace kyt {
namespace {

void appendHead(std::string& text, size_t n) {
  if (n == 1) {
    text += "1 error occurred:\n";
  } else {
    text += fmt::format("{} errors occurred:\n", n);
  }
}

// Cuts a text past the budget so that it ends with the mark within it, at a character boundary
// (a UTF-8 sequence is at most four bytes).
void cutToBudget(std::string& text) {
  constexpr std::string_view kMark = "…\n";
  size_t at = Errors::kMaxText - kMark.size();
  for (int i = 0; i < 3 && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++i) {
    --at;
  }
  text.resize(at);
  text += kMark;
}

// Set while this thread releases a list: where the errors of the lists inside it wait their turn.
thread_local std::vector<Error>* releasing = nullptr;

}  // namespace

Errors::~Errors() {
  if (errors_.empty()) return;
  if (releasing != nullptr) {
    for (Error& e : errors_) releasing->push_back(std::move(e));
    return;
  }
  std::vector<Error> pending = std::move(errors_);
  releasing = &pending;
  while (!pending.empty()) {
    Error last = std::move(pending.back());
    pending.pop_back();
  }
  releasing = nullptr;
}

Errors Errors::Filter(const std::function<bool(const Error&)>& drop) const {
  Errors kept;
  for (const Error& e : errors_) {
    if (!drop(e)) kept.errors_.push_back(e);
  }
  return kept;
}

std::optional<Error> Errors::Deduplicate() const {
  if (errors_.empty()) return std::nullopt;
  std::unordered_map<std::string, size_t> slot;
  std::vector<Error> out;
  for (const Error& e : errors_) {
    auto [it, fresh] = slot.try_emplace(e.Message(), out.size());
    if (fresh) {
      out.push_back(e);
    } else {
      out[it->second] = e;
    }
  }
  return Error(std::make_shared<Errors>(std::move(out)));
}

std::string Errors::Message() const {
  // The lists being written, innermost last, each with the index of its next error. Every step
  // writes at least one byte, so the walk ends soon after the budget is reached.
  struct Open {
    const Errors* list;
    size_t next;
  };
  std::vector<Open> open{{this, 0}};
  std::string text;
  appendHead(text, errors_.size());
  while (!open.empty() && text.size() <= kMaxText) {
    Open& top = open.back();
    if (top.next == top.list->errors_.size()) {
      open.pop_back();
      // The line of the outer list that holds this one ends after it.
      if (!open.empty()) text += '\n';
      continue;
    }
    const Error& e = top.list->errors_[top.next++];
    text += "\t* ";
    if (const auto* inner = dynamic_cast<const Errors*>(&e.Node())) {
      appendHead(text, inner->errors_.size());
      open.push_back({inner, 0});
      continue;
    }
    text += e.Message();
    text += '\n';
  }
  if (text.size() > kMaxText) cutToBudget(text);
  return text;
}

Error Errors::AsError() const { return Error(std::make_shared<Errors>(errors_)); }

}  // namespace kyt
