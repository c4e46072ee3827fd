/*
 * Converts a keyring item to JSON text and back; the file kind encrypts ItemJson's result and
 * passes decrypted text to ParseItemJson.
 */
#include "vault/keyring/backend.h"

#include <nlohmann/json.hpp>

#include "utils/strings.h"

namespace kyt::vault::keyring {

using json = nlohmann::json;

std::string ItemJson(const Item& item) {
  // Invalid UTF-8 in a key, label or description is replaced, where dump would otherwise throw.
  // Base64 keeps the data bytes exact.
  return json{{"Key", item.key},
              {"Data", EncodeBase64(item.data)},
              {"Label", item.label},
              {"Description", item.description},
              {"KeychainNotTrustApplication", false},
              {"KeychainNotSynchronizable", false}}
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<Item> ParseItemJson(std::string_view text) {
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return Fail("keyring item is not a JSON object");
  // A missing or non-string field reads as empty text.
  auto str = [&](const char* k) {
    return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string();
  };
  auto data = DecodeBase64IgnoringLineBreaks(str("Data"));
  if (!data) return Fail("keyring item data is not base64");
  return Item{str("Key"), std::move(*data), str("Label"), str("Description")};
}

}  // namespace kyt::vault::keyring
