#include "http/libcurl.h"

#include <dlfcn.h>

#include <string>

namespace kyt::http {

namespace {

Result<Libcurl> Load() {
  // The name of the library's interface version, as its package installs it.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return Fail(Errorf("cannot load libcurl: {}", why != nullptr ? why : "unknown reason"));
  }
  Libcurl api{};
  std::string missing;
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
    if (fn == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
  };
  bind(api.global_init, "curl_global_init");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.easy_reset, "curl_easy_reset");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  bind(api.url, "curl_url");
  bind(api.url_cleanup, "curl_url_cleanup");
  bind(api.url_get, "curl_url_get");
  bind(api.url_set, "curl_url_set");
  bind(api.url_strerror, "curl_url_strerror");
  bind(api.free, "curl_free");
  // The library stays loaded for the life of the process: handles of it may live until exit.
  if (!missing.empty()) return Fail(Errorf("libcurl lacks {}", missing));
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Fail(Errorf("cannot initialise libcurl: {}", api.easy_strerror(rc)));
  }
  return api;
}

}  // namespace

Result<const Libcurl*> LoadLibcurl() {
  static const Result<Libcurl> loaded = Load();
  if (!loaded) return Fail(loaded.error());
  return &*loaded;
}

}  // namespace kyt::http
