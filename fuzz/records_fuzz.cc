// Records the host sends: what reads must write back to bytes (or JSON) that read into a record
// writing the same again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "inventory/inventory.kyt.h"
#include "plugin/plugin.kyt.h"
#include "vault/vault.kyt.h"

namespace {

template <class T>
void Wire(std::string_view data) {
  T first;
  if (!first.UnmarshalVT(data)) return;
  auto bytes = first.MarshalVT();
  if (!bytes || bytes->size() != first.SizeVT()) std::abort();
  T second;
  if (!second.UnmarshalVT(*bytes)) std::abort();
  auto again = second.MarshalVT();
  if (!again || *again != *bytes) std::abort();
  (void)first.String();
}

template <class T>
void Json(std::string_view data) {
  T first;
  if (!first.UnmarshalJSON(data)) return;
  auto text = first.MarshalJSON();
  if (!text) return;  // e.g. an enum number without a name that its JSON form cannot write
  T second;
  if (!second.UnmarshalJSON(*text)) std::abort();
  auto again = second.MarshalJSON();
  if (!again || *again != *text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace tarvoln::providers::v1;
  switch (data[0] % 10) {
    case 0:
      Wire<ConnectReq>(in);
      break;
    case 1:
      Wire<DataReq>(in);
      break;
    case 2:
      Wire<StoreReq>(in);
      break;
    case 3:
      Wire<ParseCLIReq>(in);
      break;
    case 4:
      Wire<Inventory>(in);
      break;
    case 5:
      Wire<Credential>(in);
      break;
    case 6:
      Json<Asset>(in);
      break;
    case 7:
      Json<Inventory>(in);
      break;
    case 8:
      Json<Credential>(in);
      break;
    default:
      Json<Config>(in);
      break;
  }
  return 0;
}
