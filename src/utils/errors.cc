/*
 * Filters, deduplicates and prints a list of errors; the derived lists are new ones that share the
 * error nodes with the original.
 */
#include "utils/errors.h"

#include <memory>
#include <unordered_map>

namespace kyt {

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
    // out.size() is the index the error takes if its text is new. For texts a, b, a the slots are
    // 0, 1, 0, so the second a replaces the first and the result is a, b.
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
  // Only a count of one takes the singular; an empty list reads "0 errors occurred:".
  std::string text = errors_.size() == 1 ? std::string("1 error occurred:")
                                         : fmt::format("{} errors occurred:", errors_.size());
  text += '\n';
  for (const Error& e : errors_) {
    text += "\t* ";
    text += e.Message();
    text += '\n';
  }
  return text;
}

Error Errors::AsError() const { return Error(std::make_shared<Errors>(errors_)); }

}  // namespace kyt
