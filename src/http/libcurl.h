// libcurl, loaded when it is first needed. Linked in, it and the thirty libraries it depends on
// (TLS, Kerberos, LDAP, IDN ...) would be mapped and bound at every process start, also in the
// provider that only rarely makes a request, and delay its handshake.
#pragma once

#include <curl/curl.h>

#include "utils/error.h"

namespace kyt::http {

// The functions of libcurl this module calls, by libcurl's own names without the "curl_" prefix.
struct Libcurl {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  const char* (*url_strerror)(CURLUcode);
  void (*free)(void*);
};

// The library, loaded and initialised once; the same failure every time it cannot be.
Result<const Libcurl*> LoadLibcurl();

}  // namespace kyt::http
