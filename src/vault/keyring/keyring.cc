/*
 * Serves secret reads and writes through the first operating-system keyring that opens. Open walks
 * the allowed kind names in the order of the settings, looks each up in a fixed table of openers
 * and returns the first success. The vault's Get and Set call Open afresh for every request, so no
 * backend is kept between calls and the settings are the only state. The factories at the end
 * differ only in the settings they fill in.
 */
#include "vault/keyring/keyring.h"

#include "logger/logger.h"
#include "vault/keyring/backends.h"

namespace kyt::vault::keyring {

namespace {

using Opener = Result<std::unique_ptr<Backend>> (*)(const Settings&);

Result<std::unique_ptr<Backend>> Unsupported(const Settings&) {
  return Fail("not supported on this platform");
}

struct KindRow {
  std::string_view name;
  Opener open;
};

// Unsupported kinds keep a row so that they fail with "not supported on this platform" rather than
// "unknown keyring kind".
constexpr KindRow kKinds[] = {
    {"wincred", Unsupported}, {"keychain", Unsupported}, {"secret-service", OpenSecretService},
    {"kwallet", Unsupported}, {"pass", OpenPass},        {"keyctl", OpenKeyctl},
    {"file", OpenFile},
};

const std::vector<std::string> kOsKinds = {"wincred", "keychain", "secret-service", "kwallet",
                                           "pass"};

}  // namespace

Result<std::unique_ptr<Backend>> Open(const Settings& settings) {
  std::string failures;
  for (const auto& kind : settings.allowedBackends) {
    Result<std::unique_ptr<Backend>> opened = Fail("unknown keyring kind");
    for (const auto& row : kKinds) {
      if (row.name == kind) opened = row.open(settings);
    }
    if (opened) return opened;
    logger::Debug().Str("kind", kind).Err(opened.error()).Msg("keyring kind not available");
    // The first failure is joined with ": " and later ones with "; ", as in "... not available:
    // wincred: not supported on this platform; pass: not found in PATH". An empty list of kinds
    // leaves the bare message.
    failures += (failures.empty() ? ": " : "; ") + kind + ": " + opened.error().Message();
  }
  return Fail("Specified keyring backend not available" + failures);
}

Result<std::unique_ptr<v1::VaultInfo>> Vault::About(const Context&, const v1::Empty&) {
  return NewVaultInfo("Keyring Vault: " + settings_.ServiceName);
}

Result<std::unique_ptr<v1::Empty>> Vault::Delete(const Context&, const v1::SecretID&) {
  return Fail(ErrDeleteNotImplemented());
}

Result<std::unique_ptr<v1::Secret>> Vault::Get(const Context&, const v1::SecretID& id) {
  logger::Debug().Str("id", id.Key).Msg("get secret from keyring");
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<Backend> ring, Open(settings_));
  auto item = ring->Get(id.Key);
  // Whatever made the read fail, the caller sees ErrSecretNotFound; the cause goes to the debug
  // log alone. A failure of Open, by contrast, is returned as it is.
  if (!item) {
    logger::Debug().Err(item.error()).Msg("could not retrieve secret from keyring");
    return Fail(ErrSecretNotFound());
  }
  return NewSecret(item->key, std::move(item->data), v1::SecretEncoding::encoding_json,
                   item->label);
}

Result<std::unique_ptr<v1::SecretID>> Vault::Set(const Context&, const v1::Secret& secret) {
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<Backend> ring, Open(settings_));
  // Get reports json for every item, so data in another declared encoding is refused here.
  if (secret.Encoding != v1::SecretEncoding::encoding_undefined &&
      secret.Encoding != v1::SecretEncoding::encoding_json) {
    return Fail("only json encoding is supported");
  }
  KYT_RETURN_IF_ERROR(ring->Set({secret.Key, secret.Data, secret.Label, ""}));
  auto id = std::make_unique<v1::SecretID>();
  id->Key = secret.Key;
  return id;
}

std::unique_ptr<Vault> New(std::string service_name) {
  return std::make_unique<Vault>(Settings{std::move(service_name), kOsKinds, "~/.korvat/",
                                          [](std::string_view) -> Result<std::string> {
                                            return Fail("file-fallback is not supported");
                                          },
                                          ""});
}

std::unique_ptr<Vault> NewLinuxKernelKeyring(std::string service_name) {
  return std::make_unique<Vault>(
      Settings{std::move(service_name), {"keyctl"}, "", nullptr, "user"});
}

std::unique_ptr<Vault> NewEncryptedFile(std::string service_name, std::string path,
                                        std::string password) {
  // The callback owns a copy of the password and returns it whatever prompt text it is given.
  return std::make_unique<Vault>(
      Settings{std::move(service_name),
               {"file"},
               std::move(path),
               [password = std::move(password)](std::string_view) -> Result<std::string> {
                 return password;
               },
               ""});
}

}  // namespace kyt::vault::keyring
