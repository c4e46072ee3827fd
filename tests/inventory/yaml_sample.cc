// Prints an inventory whose labels hold the texts YAML writers most often get wrong, as YAML
// (`yaml_sample`) or as its JSON form (`yaml_sample json`), for a reader of another library to
// compare; `yaml_sample convert` writes the JSON text on standard input as YAML.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "inventory/inventory.h"
#include "inventory/yaml.h"

int main(int argc, char** argv) {
  using namespace kyt::inventory;
  if (argc > 1 && std::strcmp(argv[1], "convert") == 0) {
    const std::string json((std::istreambuf_iterator<char>(std::cin)), {});
    auto yaml = JSONToYAML(json);
    if (!yaml) {
      std::fprintf(stderr, "%s\n", yaml.error().Message().c_str());
      return 1;
    }
    std::fwrite(yaml->data(), 1, yaml->size(), stdout);
    return 0;
  }
  const std::vector<std::string> texts = {
      "plain text", "", "123", "true", "null", "~", "a: b", "#c", " lead", "trail ", "multi\nline",
      "tab\there", "cr\rlf", "\"quoted\"", "back\\slash", "\xc3\xbcn\xc3\xaf",
      "emoji \xf0\x9f\x98\x80",
      "del\x7f",                      // DEL
      "\x01\x1f controls",            // C0
      "c1 \xc2\x80\xc2\x9b\xc2\x9f",  // C1
      "nel\xc2\x85next",              // U+0085
      "line\xe2\x80\xa8sep",          // U+2028
      "para\xe2\x80\xa9sep",          // U+2029
      "\xe2\x80\xa8",                 // a separator alone
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one text, split after a hex escape
      "non\xef\xbf\xbe"
      "chars\xef\xbf\xbf",  // U+FFFE, U+FFFF
      "bom\xef\xbb\xbf",    // U+FEFF
      "\xc2\xa0nbsp \xee\x80\x80 \xef\xbf\xbd", "all \x7f \xc3\xbc \xe2\x80\xa9 \"q\" \\ \n end",
      std::string(1500, 'k') + "\x7f",  // longer than a simple key may be
  };
  kyt::inventory::v1::Asset asset;
  for (size_t i = 0; i < texts.size(); ++i) {
    asset.Labels["k" + std::to_string(i)] = texts[i];
    asset.Labels[texts[i].empty() ? "empty" : texts[i]] = "v" + std::to_string(i);
  }
  asset.PlatformIds = texts;
  v1::Inventory inv;
  inv.Spec = std::make_unique<v1::InventorySpec>();
  inv.Spec->Assets.push_back(std::make_unique<v1::Asset>(std::move(asset)));
  auto out = argc > 1 && std::strcmp(argv[1], "json") == 0 ? inv.MarshalJSON() : ToYAML(inv);
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().Message().c_str());
    return 1;
  }
  std::fwrite(out->data(), 1, out->size(), stdout);
  return 0;
}
