// An ordered list of errors that reads as one multi-line message.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.h"

namespace kyt {

class Errors final : public ErrorNode {
 public:
  // The longest text a list writes. A longer one is cut at a character boundary and ends with
  // "…" and a line break, so no list, however many errors it holds or however deep lists nest
  // inside it, makes a text past this.
  static constexpr size_t kMaxText = 16 * 1024;

  Errors() = default;
  explicit Errors(std::vector<Error> errors) : errors_(std::move(errors)) {}
  Errors(const Errors&) = default;
  Errors(Errors&&) = default;
  Errors& operator=(const Errors&) = default;
  Errors& operator=(Errors&&) = default;
  // Lists nested in lists are released one at a time, not by destructors calling destructors.
  ~Errors() override;

  // Appends each present error in the given order; missing ones (an empty optional, a success)
  // are skipped, so the list never holds a missing entry.
  template <class... Es>
  void Add(const Es&... errors) {
    (AddOne(errors), ...);
  }

  // A new list of the errors for which `drop` answers false; this list is unchanged.
  Errors Filter(const std::function<bool(const Error&)>& drop) const;

  // No error when the list is empty; otherwise a new list with one error per distinct text,
  // the last of each text kept, in the order the texts first appear.
  std::optional<Error> Deduplicate() const;

  bool IsEmpty() const { return errors_.empty(); }
  const std::vector<Error>& List() const { return errors_; }

  // "1 error occurred:" or "<n> errors occurred:", then one "\t* <text>" line per error; a list
  // inside the list is written in place, without recursion, and the whole stays within kMaxText.
  std::string Message() const override;

  // This list as an error value (a copy of the list).
  Error AsError() const;

 private:
  void AddOne(const Error& e) { errors_.push_back(e); }
  void AddOne(const std::optional<Error>& e) {
    if (e) errors_.push_back(*e);
  }
  template <class T>
  void AddOne(const std::expected<T, Error>& r) {
    if (!r) errors_.push_back(r.error());
  }

  std::vector<Error> errors_;
};

// A missing list counts as empty.
inline bool IsEmpty(const Errors* list) { return list == nullptr || list->IsEmpty(); }

}  // namespace kyt
