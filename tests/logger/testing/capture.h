// A writer that keeps every write, for looking at the exact bytes of lines.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logger/writer.h"

namespace kyt::logger {

class Capture final : public Writer {
 public:
  Result<size_t> Write(std::string_view bytes) override {
    std::lock_guard guard(mu_);
    writes_.emplace_back(bytes);
    return bytes.size();
  }
  std::vector<std::string> Writes() {
    std::lock_guard guard(mu_);
    return writes_;
  }
  std::string All() {
    std::lock_guard guard(mu_);
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
};

}  // namespace kyt::logger
