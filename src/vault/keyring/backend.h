// One keyring kind opened for a service, the settings each kind is opened with and the layout of
// its items: what the keyring store and the kinds' openers (backends.h) share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace kyt::vault::keyring {

struct Item {
  std::string key;
  std::string data;
  std::string label;
  std::string description;
};

// One opened kind.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string_view Kind() const = 0;
  // A missing item is an error like any other failure.
  virtual Result<Item> Get(const std::string& key) = 0;
  virtual Status Set(const Item& item) = 0;
};

// Asked for the file kind's password; the argument is the prompt.
using PasswordFunc = std::function<Result<std::string>(std::string_view prompt)>;

struct Settings {
  std::string ServiceName;
  std::vector<std::string> allowedBackends;
  std::string fileDir;  // "~/" at its start is the home folder
  PasswordFunc filePasswordFunc;
  std::string keyctlscope;  // "user", "session", "process" or "thread"
};

// The item as the Go library's kinds store it: {"Key","Data" (base64),"Label","Description",...}.
std::string ItemJson(const Item& item);
Result<Item> ParseItemJson(std::string_view json);

}  // namespace kyt::vault::keyring
