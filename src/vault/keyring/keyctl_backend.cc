// The keyctl kind: "user" keys holding the raw data in a keyring named after the service, inside
// the scope's ring. Labels are not kept.
#include <keyutils.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "vault/keyring/backends.h"

namespace kyt::vault::keyring {

namespace {

// The largest payload of a "user" key.
constexpr size_t kMaxPayload = 32767;
// Possessor and owner may do everything, so that a ring reached without possession (a session
// ring that does not link the user ring) still works for its owner.
constexpr key_perm_t kPerm = KEY_POS_ALL | KEY_USR_ALL;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class KeyctlBackend final : public Backend {
 public:
  explicit KeyctlBackend(key_serial_t ring) : ring_(ring) {}
  std::string_view Kind() const override { return "keyctl"; }

  Result<Item> Get(const std::string& key) override {
    const long id = keyctl_search(ring_, "user", key.c_str(), 0);
    if (id < 0) return Fail(Errno("keyctl search"));
    void* buf = nullptr;
    const long len = keyctl_read_alloc(static_cast<key_serial_t>(id), &buf);
    if (len < 0) return Fail(Errno("keyctl read"));
    std::unique_ptr<void, decltype(&free)> owned(buf, &free);
    return Item{key, std::string(static_cast<const char*>(buf), static_cast<size_t>(len)), "", ""};
  }

  Status Set(const Item& item) override {
    if (item.data.size() > kMaxPayload) return Fail("keyctl: item is too large");
    if (item.key.empty()) return Fail("keyctl: empty key");
    const key_serial_t id =
        add_key("user", item.key.c_str(), item.data.data(), item.data.size(), ring_);
    if (id < 0) return Fail(Errno("keyctl add"));
    keyctl_setperm(id, kPerm);  // best effort: the key works for its possessor regardless
    return {};
  }

 private:
  key_serial_t ring_;
};

}  // namespace

Result<std::unique_ptr<Backend>> OpenKeyctl(const Settings& s) {
  key_serial_t base;
  if (s.keyctlscope == "user" || s.keyctlscope.empty()) {
    base = KEY_SPEC_USER_KEYRING;
  } else if (s.keyctlscope == "session") {
    base = KEY_SPEC_SESSION_KEYRING;
  } else if (s.keyctlscope == "process") {
    base = KEY_SPEC_PROCESS_KEYRING;
  } else if (s.keyctlscope == "thread") {
    base = KEY_SPEC_THREAD_KEYRING;
  } else {
    return Fail("keyctl: unknown scope \"" + s.keyctlscope + "\"");
  }
  if (s.ServiceName.empty()) return Fail("keyctl: empty service name");
  long ring = keyctl_search(base, "keyring", s.ServiceName.c_str(), 0);
  if (ring < 0) {
    if (errno != ENOKEY) return Fail(Errno("keyctl search"));
    ring = add_key("keyring", s.ServiceName.c_str(), nullptr, 0, base);
    if (ring < 0) return Fail(Errno("keyctl add keyring"));
    keyctl_setperm(static_cast<key_serial_t>(ring), kPerm);
  }
  return std::unique_ptr<Backend>(new KeyctlBackend(static_cast<key_serial_t>(ring)));
}

}  // namespace kyt::vault::keyring
