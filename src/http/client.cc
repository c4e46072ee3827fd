/*
 * Runs HTTP requests through the loaded libcurl functions, with a pool of reusable easy handles
 * behind each client. Do checks the request, builds the header list, borrows a handle, sets its
 * options and runs the transfer, then gives the handle back before it turns the outcome into a
 * response or an error. Meanwhile libcurl calls back into a Transfer on Do's stack, which gathers
 * headers and body, enforces the size limits and watches for cancellation. Concurrent calls share
 * the pool's idle list, guarded by its mutex. Client::New must succeed first, because Curl()
 * dereferences the load result unchecked.
 */
#include "http/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include "http/libcurl.h"
#include "http/url.h"
#include "utils/strings.h"

namespace kyt::http {

namespace {

// The characters HTTP allows in a token. The ranges are spelled out, so the locale has no say and
// bytes from 0x80 up fail.
bool TokenChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Methods and header names must pass this, so neither can hold a space, colon or line end that
// would change the shape of the request.
bool IsToken(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return TokenChar(c); });
}

// Whether a URL's host (as ParseUrl gives it) is this machine or its link: a loopback or
// link-local address, or "localhost" and the names below it, which curl answers itself.
bool OnThisMachineOrLink(std::string_view host) {
  std::string h = AsciiLower(host);
  if (h.ends_with('.')) h.pop_back();  // the root, named or not
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  in_addr v4{};
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6)) return true;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
  } else if (inet_pton(AF_INET, h.c_str(), &v4) != 1) {
    return false;
  }
  const std::uint32_t ip = ntohl(v4.s_addr);
  return (ip >> 24) == 127 || (ip >> 16) == 0xA9FE;  // 127.0.0.0/8, 169.254.0.0/16
}

// A CR or LF in a value would begin another header line, and a NUL would cut the line short where
// it is passed on as a C string.
bool SafeValue(std::string_view s) {
  return std::ranges::none_of(s, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Header names and values: space and tab go at the front; at the back also the line end, since a
// header line may arrive with its CR or LF. Narrower than StripAsciiWhitespace on purpose: HTTP's
// optional white space is only space and tab, so a \v or \f belongs to the field and is kept.
std::string_view TrimHeaderField(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Every caller below runs after Client::New loaded the library.
const Libcurl& Curl() { return **LoadLibcurl(); }

// The bytes of one transfer, filled by libcurl's callbacks.
struct Transfer {
  static constexpr size_t kMaxHeaderBytes = 256 * 1024;

  size_t max_body;
  const std::atomic<bool>* cancelled;
  Response response{};
  // Runs over all header lines of the transfer, interim responses included; it is not reset when a
  // new status line clears the fields.
  size_t header_bytes = 0;
  // The callbacks can only tell libcurl to stop, which comes back as a general error code; these
  // flags keep the real reason for Do.
  bool body_too_large = false;
  bool headers_too_large = false;
  bool was_cancelled = false;

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    // Compares with the room left, so no sum can overflow: with max_body 10 and 8 bytes held, 2
    // remain and a chunk of 3 is refused. Returning a count other than n makes libcurl abort the
    // transfer.
    if (n > t->max_body - std::min(t->max_body, t->response.body.size())) {
      t->body_too_large = true;
      return 0;
    }
    t->response.body.append(data, n);
    return n;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    t->header_bytes += n;
    if (t->header_bytes > kMaxHeaderBytes) {
      t->headers_too_large = true;
      return 0;
    }
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A new response (after 100 Continue or a proxy's reply): only the last one counts.
      t->response.headers = Headers();
      return n;
    }
    const size_t colon = line.find(':');
    // The blank line that ends a header block has no colon; it is accepted and ignored, since
    // returning less than n would abort the transfer.
    if (colon == std::string_view::npos) return n;
    const std::string_view name = TrimHeaderField(line.substr(0, colon));
    if (!name.empty()) {
      t->response.headers.Add(std::string(name),
                              std::string(TrimHeaderField(line.substr(colon + 1))));
    }
    return n;
  }

  // libcurl calls this repeatedly during a transfer, also while no data moves, so a cancellation
  // is noticed on a stalled connection too. A non-zero return aborts.
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    if (t->cancelled != nullptr && t->cancelled->load()) {
      t->was_cancelled = true;
      return 1;
    }
    return 0;
  }
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};

}  // namespace

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// The new field goes to the end, not to the place of the one it replaces.
void Headers::Set(std::string name, std::string value) {
  Remove(name);
  Add(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return AsciiEqualFold(f.first, name); });
}

// The view points into the stored field, so it must not be used after the headers are changed or
// destroyed. GetAll's views have the same limit.
std::optional<std::string_view> Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (AsciiEqualFold(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::GetAll(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields_) {
    if (AsciiEqualFold(n, name)) out.emplace_back(v);
  }
  return out;
}

// Idle easy handles; each keeps its own live connections, so borrowing one reuses them.
struct Client::Pool {
  struct Idle {
    CURL* handle;
    // When the handle was last given back, not when it was created.
    Clock::TimePoint since;
  };

  explicit Pool(const ClientOptions& o)
      : max_idle(o.max_idle_handles), max_age(o.max_idle_time), clock(*o.clock) {}
  // Frees only the idle handles and takes no lock, so no Do may still be running with a borrowed
  // one.
  ~Pool() {
    for (auto& i : idle) Curl().easy_cleanup(i.handle);
  }

  // A handle whose connections are still fresh, or a new one.
  CURL* Take() {
    // Expired handles are collected under the lock but cleaned up after it, because closing their
    // connections can take time and would hold up other threads.
    std::vector<CURL*> stale;
    CURL* h = nullptr;
    {
      std::lock_guard lock(mu);
      DropStale(stale);
      if (!idle.empty()) {
        // The most recently returned handle goes first: its connections are the likeliest to be
        // alive, and the surplus ones at the front are left to age out.
        h = idle.back().handle;
        idle.pop_back();
      }
    }
    for (CURL* s : stale) Curl().easy_cleanup(s);
    if (h != nullptr) {
      Curl().easy_reset(h);  // keeps the handle's connections
      return h;
    }
    return Curl().easy_init();
  }

  void Give(CURL* h) {
    std::vector<CURL*> stale;
    {
      std::lock_guard lock(mu);
      DropStale(stale);
      // When the pool is full, h stays set and is cleaned up below; with max_idle 0 no handle is
      // ever kept.
      if (idle.size() < max_idle) {
        idle.push_back({h, clock.Now()});
        h = nullptr;
      }
    }
    for (CURL* s : stale) Curl().easy_cleanup(s);
    if (h != nullptr) Curl().easy_cleanup(h);
  }

  // The caller must hold mu and must clean up the handles put in `out`, which the pool no longer
  // knows. With max_age 30 s at time 100 the cutoff is 70: a handle returned at 70 stays, one
  // returned at 69 goes.
  void DropStale(std::vector<CURL*>& out) {
    const auto cutoff = clock.Now() - max_age;
    std::erase_if(idle, [&](const Idle& i) {
      if (i.since >= cutoff) return false;
      out.push_back(i.handle);
      return true;
    });
  }

  const size_t max_idle;
  const std::chrono::seconds max_age;
  Clock& clock;
  std::mutex mu;
  std::vector<Idle> idle;
};

// The pool reads options_, not the moved-from parameter; this relies on options_ being declared
// before pool_.
Client::Client(ClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>(options_)) {}

// Defined here because Pool is an incomplete type in the header, where unique_ptr could not delete
// it.
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::New(ClientOptions options) {
  KYT_RETURN_IF_ERROR(LoadLibcurl());
  // Zero must be refused because libcurl does not read it as "at once": it means the default for
  // the connect limit and no limit for the total.
  if (options.connect_timeout <= std::chrono::milliseconds::zero() ||
      options.total_timeout <= std::chrono::milliseconds::zero()) {
    return Fail("HTTP client time-outs must be positive");
  }
  if (!options.proxy.empty()) {
    auto proxy = ParseUrl(options.proxy);
    if (!proxy) return Fail(Error::Wrap(proxy.error(), "invalid proxy URL"));
    static const std::set<std::string, std::less<>> kSchemes = {"http",    "https",  "socks4",
                                                                "socks4a", "socks5", "socks5h"};
    if (!kSchemes.contains(proxy->scheme)) {
      return Fail("invalid proxy URL: unsupported scheme \"" + proxy->scheme + "\"");
    }
  }
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<Client>(new Client(std::move(options)));
}

Result<Response> Client::Do(const Request& request) const {
  const auto url = ParseUrl(request.url);
  // Starts every error text of this call, with the redacted URL in place of the raw one.
  const std::string where =
      request.method + " " + (url ? url->Redacted() : std::string("<invalid URL>"));
  auto fail = [&](std::string_view why) { return Fail(where + ": " + std::string(why)); };

  if (!IsToken(request.method)) return fail("invalid method");
  // The URL is handed over as a C string, so libcurl would see only the part before a NUL.
  if (request.url.find('\0') != std::string::npos) return fail("invalid URL");
  for (const auto& [name, value] : request.headers.Fields()) {
    if (!IsToken(name) || !SafeValue(value)) return fail("invalid header field \"" + name + "\"");
  }

  auto total = options_.total_timeout;
  // The caller's deadline is real time, as libcurl's waits are.
  if (request.deadline != std::chrono::steady_clock::time_point::max()) {
    // The cast drops fractions of a millisecond, so 0.4 ms left counts as exceeded. With a 30 s
    // total time-out and 1200 ms left, the transfer gets 1200 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        request.deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return fail("deadline exceeded");
    total = std::min(total, left);
  }
  if (request.cancelled != nullptr && request.cancelled->load()) return fail("request cancelled");

  // Header list: the caller's fields, then blanks that stop libcurl's own defaults.
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    if (curl_slist* l = Curl().slist_append(list, line.c_str())) list = l;
  };
  for (const auto& [name, value] : request.headers.Fields()) {
    // "Name;" is libcurl's form for a field with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // POST, PUT and PATCH count as having a body even when it is empty, so that a length of 0 is
  // sent; DELETE does so only with content.
  const bool has_body = request.method != "GET" && request.method != "HEAD" &&
                        (request.method != "DELETE" || !request.body.empty());
  for (const char* name : {"Expect", "Accept"}) {
    if (!request.headers.Has(name)) append(std::string(name) + ":");
  }
  // Without this libcurl would label the body as a URL-encoded form.
  if (has_body && !request.headers.Has("Content-Type")) append("Content-Type:");
  // libcurl does not copy the list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);

  // Borrowed only after the checks that can return early: from here to Give there must be no
  // return, or the handle is lost to the pool.
  CURL* h = pool_->Take();
  if (h == nullptr) return fail("out of memory");

  Transfer t{.max_body = options_.max_body_bytes, .cancelled = request.cancelled};
  char errbuf[CURL_ERROR_SIZE] = {};

  Curl().easy_setopt(h, CURLOPT_URL, request.url.c_str());
  Curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which would not work with several threads.
  Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // easy_setopt is variadic and converts nothing, so numbers must be passed as exactly long, or
  // curl_off_t for the _LARGE options.
  Curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
  Curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, total.count())));
  Curl().easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  Curl().easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.tcp_keepalive.count()));
  Curl().easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.tcp_keepalive.count()));
  // A busy handle never goes stale in the pool, yet may hold an old connection to another host;
  // this applies the same age limit to each connection.
  Curl().easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.max_idle_time.count()));
  Curl().easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  // This is the lowest version accepted; newer ones may still be negotiated.
  Curl().easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  Curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate match the host name, on top of the chain check above.
  Curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  Curl().easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) {
    Curl().easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    Curl().easy_setopt(h, CURLOPT_PROXY_CAINFO, options_.ca_file.c_str());
  }
  // Set on every request: the handle may come from the pool with another request's choice.
  if (!options_.proxy.empty()) {
    Curl().easy_setopt(h, CURLOPT_PROXY, options_.proxy.c_str());
    Curl().easy_setopt(h, CURLOPT_NOPROXY, "");  // the fixed proxy serves every host
  } else if (request.direct || (url && OnThisMachineOrLink(url->host))) {
    Curl().easy_setopt(h, CURLOPT_PROXY, "");  // none, whatever the environment says
  } else {
    Curl().easy_setopt(h, CURLOPT_PROXY, nullptr);  // the environment's
  }
  Curl().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Refuses early when the server announces too large a body; OnBody catches those whose length is
  // not known in advance.
  Curl().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options_.max_body_bytes));
  Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  Curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  Curl().easy_setopt(h, CURLOPT_WRITEDATA, &t);
  Curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  Curl().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  Curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  Curl().easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // The progress callback is off by default; without this line cancellation would go unnoticed
  // during the transfer.
  Curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  if (request.method == "GET") {
    Curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    Curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // Changes only the verb on the request line; whether a body is sent depends on POSTFIELDS
    // below.
    if (request.method != "POST")
      Curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (has_body) {
      // The body is not copied, so the request must stay unchanged until easy_perform returns. The
      // explicit size lets it contain NUL bytes.
      Curl().easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      Curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
  }

  const CURLcode rc = Curl().easy_perform(h);
  long status = 0;
  // Read before Give, after which another thread may own the handle or it may be gone.
  Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The error buffer and callbacks point into this frame: detach before the handle is pooled.
  Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  Curl().easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  pool_->Give(h);

  // The flags come before rc, which would otherwise report these cases as a plain write or abort
  // error.
  if (t.body_too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail("response body exceeds " + std::to_string(options_.max_body_bytes) + " bytes");
  }
  if (t.headers_too_large) return fail("response header exceeds limits");
  if (t.was_cancelled) return fail("request cancelled");
  if (rc != CURLE_OK) {
    // The general text for the code, then the details of this transfer if there are any; the whole
    // is scrubbed because libcurl's message may quote a URL.
    std::string why = Curl().easy_strerror(rc);
    if (errbuf[0] != '\0') why += std::string(": ") + errbuf;
    return fail(ScrubUserInfo(why));
  }
  t.response.status = status;
  return std::move(t.response);
}

}  // namespace kyt::http
