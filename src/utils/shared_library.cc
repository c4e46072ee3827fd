#include "utils/shared_library.h"

#include <dlfcn.h>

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

}  // namespace kyt
