/*
 * Implements the provider HTTP client over libcurl. A client owns a Shared that holds a curl share
 * handle with one mutex per kind of shared data, so connections, DNS answers and TLS sessions are
 * pooled across exchanges. Each send or stream call runs Shared::perform, which builds a fresh
 * easy and multi handle, configures it from the request and drives it in a poll loop that rereads
 * the abort flag. The body callback writes into a Transfer that either buffers the body or passes
 * it to a sink, and it enforces the byte limit. Building a client takes client_start_mutex, which
 * also guards libcurl's global start-up.
 */
#include "provider/client/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

#include "core/env.hpp"
#include "core/unicode.hpp"

namespace talmosk::provider {
namespace {

// 120000 ms is the 120 s total limit of the shared client and the starting value of
// Shared::total_limit_ms.
constexpr std::chrono::milliseconds kSharedTotalLimit{120000};

// The certificate file of a ScopedTrustedCertificates; empty: the system's.
struct TrustedCertificates {
  std::mutex mutex;
  std::string path;
};

// A function-local static, so it is built on first use whichever code asks first.
TrustedCertificates& trusted_certificates() {
  static TrustedCertificates trusted;
  return trusted;
}

// The path is copied under the lock, so a ScopedTrustedCertificates ending mid-exchange cannot
// change the string perform hands to libcurl.
std::string trusted_certificates_path() {
  TrustedCertificates& trusted = trusted_certificates();
  std::lock_guard lock(trusted.mutex);
  return trusted.path;
}
// How long one poll may block before the abort flag is read again.
constexpr int kAbortPollMs = 20;

struct ReasonPhrase {
  long status;
  std::string_view phrase;
};

// There are exactly 62 rows. http_reason_phrase scans them linearly, so row order does not matter
// and 425 can sit last.
constexpr std::array<ReasonPhrase, 62> kReasonPhrases{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {425, "Too Early"},
}};

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Only the message is set; aborted, head_received, status and stopped_by_sink keep their false or
// 0 defaults.
HttpFailure failure(std::string message) { return HttpFailure{.message = std::move(message)}; }

// curl_easy_init can return null; perform checks the handle before any use.
struct CurlEasy {
  CURL* handle = curl_easy_init();
  ~CurlEasy() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

struct CurlMulti {
  CURLM* handle = curl_multi_init();
  ~CurlMulti() {
    if (handle != nullptr) curl_multi_cleanup(handle);
  }
};

// Must outlive the exchange, because CURLOPT_HTTPHEADER keeps a pointer to the list rather than a
// copy.
struct CurlHeaders {
  curl_slist* list = nullptr;
  ~CurlHeaders() { curl_slist_free_all(list); }
};

// What the body callback writes to while one exchange runs.
struct Transfer {
  CURL* easy = nullptr;
  const HttpBodySink* sink = nullptr;
  std::string* buffer = nullptr;
  bool stopped_by_sink = false;
  // Overwritten by perform with read_reply_byte_limit before the exchange starts.
  std::uint64_t byte_limit = kDefaultReplyByteLimit;
  // Counts every byte offered, including the piece that crossed the limit and was dropped.
  std::uint64_t received = 0;
  bool over_limit = false;
};

// 0 while no status line has arrived; perform uses that to set head_received.
long response_status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Returning anything but `length` makes libcurl end the exchange with a write error. With a limit
// of 10, pieces of 6 and 6 bring received to 12, so the second piece is neither kept nor passed
// on. A buffer takes precedence over a sink.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view piece(data, length);
  // A body past the limit ends the exchange before its next piece is kept
  // or passed on: a runaway reply must not grow the studio's memory with it.
  transfer->received += length;
  if (transfer->received > transfer->byte_limit) {
    transfer->over_limit = true;
    return 0;
  }
  if (transfer->buffer != nullptr) {
    transfer->buffer->append(piece);
    return length;
  }
  if (!(*transfer->sink)(response_status(transfer->easy), piece)) {
    transfer->stopped_by_sink = true;
    return 0;
  }
  return length;
}

HttpResult<void> set_request(CURL* easy, const HttpRequest& request, CurlHeaders& headers) {
  for (const HttpHeader& header : request.headers) {
    // A broken name is reported without the name, and a broken value names only its header, so the
    // error never echoes the offending text.
    if (holds_line_break(header.name) || holds_line_break(header.value)) {
      return std::unexpected(failure("HTTP header " + (holds_line_break(header.name) ? std::string("name")
                                                                                     : "`" + header.name + "`") +
                                     " holds a line break and was refused."));
    }
    headers.list = curl_slist_append(headers.list, (header.name + ": " + header.value).c_str());
  }
  // No "Expect: 100-continue" round trip before large bodies.
  headers.list = curl_slist_append(headers.list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The size is set explicitly so a body holding NUL bytes is sent whole. libcurl reads the body
    // from the request, which stays borrowed for the whole perform.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // The method compare is byte-exact, so "post" is refused.
    return std::unexpected(failure("HTTP method " + request.method + " is not supported."));
  }
  return {};
}

}  // namespace

struct ProviderHttpClient::Shared {
  CURLSH* share = nullptr;
  long total_limit_ms = kSharedTotalLimit.count();
  // Indexed by curl_lock_data, so each kind of shared data has its own mutex.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share != nullptr) curl_share_cleanup(share);
  }

  // The access mode is ignored: shared and exclusive locks both take the one mutex.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // One exchange; `transfer` decides whether the body is buffered or sunk.
  HttpResult<long> perform(const HttpRequest& request, const AbortFlag& abort, Transfer& transfer) const;
};

HttpResult<long> ProviderHttpClient::Shared::perform(const HttpRequest& request, const AbortFlag& abort,
                                                     Transfer& transfer) const {
  // Checked before any handle is built, so an already-set flag costs no connection.
  if (is_aborted(abort)) return std::unexpected(HttpFailure{.message = std::string(kProviderAbortedText), .aborted = true});
  CurlEasy easy;
  CurlMulti multi;
  if (easy.handle == nullptr || multi.handle == nullptr) return std::unexpected(failure("HTTP client error: out of memory"));
  CurlHeaders headers;
  if (auto set = set_request(easy.handle, request, headers); !set) return std::unexpected(set.error());

  char error_buffer[CURL_ERROR_SIZE] = {};
  transfer.easy = easy.handle;
  // Read on every exchange, so a changed variable applies from the next call.
  transfer.byte_limit = read_reply_byte_limit();
  curl_easy_setopt(easy.handle, CURLOPT_SHARE, share);
  curl_easy_setopt(easy.handle, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals for timeouts, which matters when many threads run exchanges.
  curl_easy_setopt(easy.handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT_MS, total_limit_ms);
  // Offers HTTP/2 on https and stays on HTTP/1.1 for plain http.
  curl_easy_setopt(easy.handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy.handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string trusted = trusted_certificates_path();
  if (!trusted.empty()) curl_easy_setopt(easy.handle, CURLOPT_CAINFO, trusted.c_str());
  curl_easy_setopt(easy.handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &transfer);
  curl_multi_add_handle(multi.handle, easy.handle);

  // Starts at 1 so the loop runs at least once.
  int running = 1;
  while (running > 0) {
    if (const CURLMcode code = curl_multi_perform(multi.handle, &running); code != CURLM_OK) {
      curl_multi_remove_handle(multi.handle, easy.handle);
      return std::unexpected(failure(curl_multi_strerror(code)));
    }
    // Breaking before the abort check reports a finished exchange even if the flag was set
    // meanwhile.
    if (running == 0) break;
    if (is_aborted(abort)) {
      curl_multi_remove_handle(multi.handle, easy.handle);
      return std::unexpected(HttpFailure{.message = std::string(kProviderAbortedText), .aborted = true});
    }
    // Waits up to 20 ms or until the socket has activity; the result is ignored because the next
    // perform reports errors.
    curl_multi_poll(multi.handle, nullptr, 0, kAbortPollMs, nullptr);
  }

  CURLcode result = CURLE_OK;
  int queued = 0;
  // Drains every queued message; the result kept is that of a CURLMSG_DONE message.
  while (CURLMsg* message = curl_multi_info_read(multi.handle, &queued)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  // Read before the handle leaves the multi, and 0 when no status line arrived.
  const long status = response_status(easy.handle);
  curl_multi_remove_handle(multi.handle, easy.handle);
  if (result == CURLE_OK) return status;
  // Checked before the generic error, so the limit text replaces libcurl's write-error text.
  if (transfer.over_limit) {
    return std::unexpected(HttpFailure{.message = reply_byte_limit_text(transfer.byte_limit),
                                       .head_received = status != 0,
                                       .status = status});
  }
  // libcurl's detailed error buffer is preferred over the generic code text.
  HttpFailure failed{.message = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(result),
                     .head_received = status != 0,
                     .status = status,
                     .stopped_by_sink = transfer.stopped_by_sink};
  return std::unexpected(std::move(failed));
}

ProviderHttpClient::ProviderHttpClient(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}

ProviderHttpClient::~ProviderHttpClient() = default;

HttpResult<HttpResponse> ProviderHttpClient::send(const HttpRequest& request, const AbortFlag& abort) const {
  HttpResponse response;
  // The response body is the buffer, so on_body appends there and never calls a sink.
  Transfer transfer{.buffer = &response.body};
  auto status = shared_->perform(request, abort, transfer);
  if (!status) return std::unexpected(std::move(status.error()));
  response.status = *status;
  return response;
}

HttpResult<long> ProviderHttpClient::stream(const HttpRequest& request, const AbortFlag& abort,
                                            const HttpBodySink& sink) const {
  // No buffer is set, so every piece goes to `sink`.
  Transfer transfer{.sink = &sink};
  return shared_->perform(request, abort, transfer);
}

// An acquire load of the flag; a null flag is never aborted.
bool is_aborted(const AbortFlag& abort) { return abort != nullptr && abort->load(std::memory_order_acquire); }

// Surrounding white space is trimmed: " 4096 " gives 4096, while "0", "4k", "-1", "+5" or an
// overflowing number give the 8 MiB default.
std::uint64_t read_reply_byte_limit() {
  const auto raw = core::read_env_text(std::string(kReplyByteLimitEnv).c_str());
  if (!raw) return kDefaultReplyByteLimit;
  const std::string_view text = core::trim_white_space(*raw);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return kDefaultReplyByteLimit;
  return value;
}

std::string reply_byte_limit_text(std::uint64_t limit) {
  return "The reply is larger than the limit of " + std::to_string(limit) + " bytes (" +
         std::string(kReplyByteLimitEnv) + ").";
}

namespace {

// libcurl's global start-up, once per process; a failure is not remembered,
// so the next client build tries again. Callers hold `client_start_mutex`.
std::mutex client_start_mutex;

// The static flag is read and set only under client_start_mutex, so curl_global_init runs once
// after its first success.
core::Result<void> start_curl_locked() {
  static bool curl_started = false;
  if (curl_started) return {};
  const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (started != CURLE_OK) return core::fail(std::string("HTTP client error: ") + curl_easy_strerror(started));
  curl_started = true;
  return {};
}

}  // namespace

// total_limit is clamped to at least 1 ms, so 0 or a negative limit becomes 1. The share's user
// data points at the heap Shared, which stays put when the unique_ptr moves into the client.
core::Result<std::shared_ptr<const ProviderHttpClient>> ProviderHttpClient::build_locked(
    std::chrono::milliseconds total_limit) {
  if (auto started = start_curl_locked(); !started) return std::unexpected(started.error());
  auto shared = std::make_unique<Shared>();
  shared->total_limit_ms = static_cast<long>(std::max<std::int64_t>(1, total_limit.count()));
  shared->share = curl_share_init();
  if (shared->share == nullptr) return core::fail("HTTP client error: could not create the connection pool");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  // On failure the early return drops `shared`, whose destructor cleans up the share handle.
  for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (const CURLSHcode code = curl_share_setopt(shared->share, CURLSHOPT_SHARE, data); code != CURLSHE_OK) {
      return core::fail(std::string("HTTP client error: ") + curl_share_strerror(code));
    }
  }
  return std::shared_ptr<const ProviderHttpClient>(new ProviderHttpClient(std::move(shared)));
}

core::Result<std::shared_ptr<const ProviderHttpClient>> get_provider_http_client() {
  // Stored only after a successful build; the lock is held across the build, so concurrent first
  // calls share one client.
  static std::shared_ptr<const ProviderHttpClient> client;
  std::lock_guard lock(client_start_mutex);
  if (client) return client;
  auto built = ProviderHttpClient::build_locked(kSharedTotalLimit);
  if (!built) return built;
  client = *built;
  return client;
}

// Builds a new client on each call and stores nothing.
core::Result<std::shared_ptr<const ProviderHttpClient>> make_provider_http_client(
    std::chrono::milliseconds total_limit) {
  std::lock_guard lock(client_start_mutex);
  return ProviderHttpClient::build_locked(total_limit);
}

std::string_view http_reason_phrase(long status) {
  for (const ReasonPhrase& row : kReasonPhrases) {
    if (row.status == status) return row.phrase;
  }
  return {};
}

// 404 gives "404 Not Found"; 599 has no row and gives "599".
std::string http_status_text(long status) {
  const std::string_view phrase = http_reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(phrase);
}

ScopedTrustedCertificates::ScopedTrustedCertificates(std::string path) {
  TrustedCertificates& trusted = trusted_certificates();
  std::lock_guard lock(trusted.mutex);
  trusted.path = std::move(path);
}

// The path is cleared to empty, meaning the system store, rather than put back to an earlier
// value; that is why these scopes do not nest.
ScopedTrustedCertificates::~ScopedTrustedCertificates() {
  TrustedCertificates& trusted = trusted_certificates();
  std::lock_guard lock(trusted.mutex);
  trusted.path.clear();
}

}  // namespace talmosk::provider
