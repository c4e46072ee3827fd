/*
 * Loads libcurl at run time on the first call, binds the functions into a table and initialises
 * the library; later calls get the same table or the same error.
 */
#include "http/libcurl.h"

#include "utils/shared_library.h"

namespace kyt::http {

namespace {

Result<Libcurl> Load() {
  PrepareSharedOpenSsl();
  KYT_ASSIGN_OR_RETURN(auto lib, SharedLibrary::Open("libcurl.so.4", "libcurl"));
  Libcurl api{};
  lib.Bind(api.global_init, "curl_global_init");
  lib.Bind(api.easy_init, "curl_easy_init");
  lib.Bind(api.easy_cleanup, "curl_easy_cleanup");
  lib.Bind(api.easy_reset, "curl_easy_reset");
  lib.Bind(api.easy_setopt, "curl_easy_setopt");
  lib.Bind(api.easy_perform, "curl_easy_perform");
  lib.Bind(api.easy_getinfo, "curl_easy_getinfo");
  lib.Bind(api.easy_strerror, "curl_easy_strerror");
  lib.Bind(api.slist_append, "curl_slist_append");
  lib.Bind(api.slist_free_all, "curl_slist_free_all");
  lib.Bind(api.url, "curl_url");
  lib.Bind(api.url_cleanup, "curl_url_cleanup");
  lib.Bind(api.url_get, "curl_url_get");
  lib.Bind(api.url_set, "curl_url_set");
  lib.Bind(api.url_strerror, "curl_url_strerror");
  lib.Bind(api.free, "curl_free");
  // Checks the bindings as a whole, so it must come before the first call through the table.
  KYT_RETURN_IF_ERROR(lib.Bound());
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Fail(Errorf("cannot initialise libcurl: {}", api.easy_strerror(rc)));
  }
  return api;
}

}  // namespace

Result<const Libcurl*> LoadLibcurl() {
  // Initialised once even when threads race here. A failure is kept too, so loading is not tried
  // again.
  static const Result<Libcurl> loaded = Load();
  if (!loaded) return Fail(loaded.error());
  // Points into the static, so callers may keep it and must not free it.
  return &*loaded;
}

}  // namespace kyt::http
