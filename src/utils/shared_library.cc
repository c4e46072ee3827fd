#include "utils/shared_library.h"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>

namespace kyt {

Result<SharedLibrary> SharedLibrary::Open(const char* soname, std::string label) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Fail(Errorf("cannot load {}: {}", label, why != nullptr ? why : "unknown reason"));
  }
  return SharedLibrary(handle, std::move(label));
}

void* SharedLibrary::Find(const char* name) {
  void* fn = dlsym(handle_, name);
  if (fn == nullptr) missing_ += missing_.empty() ? name : std::string(", ") + name;
  return fn;
}

Status SharedLibrary::Bound() const {
  if (missing_.empty()) return {};
  return Fail(Errorf("{} lacks {}", label_, missing_));
}

void PrepareSharedOpenSsl() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libssh and libcurl on this system link this one; when it cannot be opened, they cannot be
    // either, and say so themselves.
    void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (crypto == nullptr) return;
    using Init = int(std::uint64_t, const void*);
    constexpr std::uint64_t kNoAtExit = 0x00080000;  // OPENSSL_INIT_NO_ATEXIT
    if (auto* init = reinterpret_cast<Init*>(dlsym(crypto, "OPENSSL_init_crypto"))) {
      (void)init(kNoAtExit, nullptr);
    }
    // Setting up its random generators (and the provider behind them) is most of what a first
    // SSH handshake costs beyond the later ones: done here, it goes with the library's loading.
    using Random = int(unsigned char*, int);
    if (auto* random = reinterpret_cast<Random*>(dlsym(crypto, "RAND_bytes"))) {
      unsigned char byte = 0;
      (void)random(&byte, 1);
    }
  });
}

}  // namespace kyt
