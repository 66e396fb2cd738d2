// The one HTTP client of every provider call in the process.
//
// Built on first use and kept for the life of the process: a libcurl share
// handle that pools connections, DNS answers and TLS sessions across calls.
// Each exchange runs on the calling thread over its own multi handle, so a
// call blocks its caller only and can be abandoned: the exchange polls the
// call's abort flag at least every 20 ms and ends at once when it is set.
//
// Every exchange verifies TLS peers and host names, offers HTTP/2 over TLS,
// speaks only http and https, follows no redirects, and is limited to 120 s
// as a whole (connecting through the last body byte, streams included); a
// client built with make_provider_http_client has a limit of its own.
// Header names and values holding CR or LF are refused before anything is
// sent, so no caller-supplied text can add a header line. Error texts name
// the transport failure only: never a URL, a header or a body.
//
// The client is safe to use from any number of threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talmosk::provider {

// Every response body is limited: one that grows past the limit ends its
// exchange with reply_byte_limit_text, before the piece that crossed it is
// kept or passed to a sink. The limit is read from this variable (a positive
// decimal byte count) on every exchange; unset or invalid, the default, far
// above any chapter's reply.
inline constexpr std::string_view kReplyByteLimitEnv = "TAL_MOSK_PROVIDER_REPLY_MAX_BYTES";
inline constexpr std::uint64_t kDefaultReplyByteLimit = 8ULL << 20;

std::uint64_t read_reply_byte_limit();

// "The reply is larger than the limit of <limit> bytes
// (TAL_MOSK_PROVIDER_REPLY_MAX_BYTES)."
std::string reply_byte_limit_text(std::uint64_t limit);

// The shared abort flag of a run (the chapter-production registry hands
// these out); null means the call cannot be aborted.
using AbortFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::string_view kProviderAbortedText = "Provider request aborted.";

// True when a flag is given and set.
bool is_aborted(const AbortFlag& abort);

struct HttpHeader {
  std::string name{};
  std::string value{};
};

struct HttpRequest {
  std::string method = "POST";  // "GET" or "POST"
  std::string url{};
  std::vector<HttpHeader> headers{};
  std::string body{};  // sent for POST only
};

struct HttpResponse {
  long status = 0;
  std::string body{};
};

// Why an exchange ended without a whole response.
struct HttpFailure {
  std::string message{};          // the transport's own text, or kProviderAbortedText
  bool aborted = false;         // the abort flag ended it
  bool head_received = false;   // the status line had arrived (a body read failed)
  long status = 0;              // its code when it had, else 0
  bool stopped_by_sink = false; // the body sink asked to stop
};

template <class T>
using HttpResult = std::expected<T, HttpFailure>;

// Receives the status with each piece of the body as it arrives; returning
// false stops the exchange (the result is then a failure with
// stopped_by_sink). Pieces are raw bytes: a UTF-8 character may be split.
using HttpBodySink = std::function<bool(long status, std::string_view piece)>;

class ProviderHttpClient {
 public:
  ~ProviderHttpClient();
  ProviderHttpClient(const ProviderHttpClient&) = delete;
  ProviderHttpClient& operator=(const ProviderHttpClient&) = delete;

  // One exchange with the whole body buffered. Any status is a response;
  // only transport failures, refused headers and aborts are failures.
  HttpResult<HttpResponse> send(const HttpRequest& request, const AbortFlag& abort) const;

  // One exchange whose body goes to `sink` piece by piece; gives the status.
  // A response with an empty body gives the status without calling the sink.
  HttpResult<long> stream(const HttpRequest& request, const AbortFlag& abort, const HttpBodySink& sink) const;

 private:
  struct Shared;
  explicit ProviderHttpClient(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
  // Builds a client with its own connection pool; the caller holds the
  // start-up lock of the .cpp.
  static core::Result<std::shared_ptr<const ProviderHttpClient>> build_locked(std::chrono::milliseconds total_limit);
  friend core::Result<std::shared_ptr<const ProviderHttpClient>> get_provider_http_client();
  friend core::Result<std::shared_ptr<const ProviderHttpClient>> make_provider_http_client(
      std::chrono::milliseconds total_limit);
};

// The process-wide client, built on first use. When building fails the
// error is "HTTP client error: " + libcurl's text and nothing is stored, so
// the next call tries again; concurrent first calls get the same client.
core::Result<std::shared_ptr<const ProviderHttpClient>> get_provider_http_client();

// A client of its own, for a caller that needs another total limit per
// exchange than the shared 120 s (at least 1 ms); every other rule of the
// shared client holds. Its connections close when the last copy is dropped.
// Fails like get_provider_http_client.
core::Result<std::shared_ptr<const ProviderHttpClient>> make_provider_http_client(
    std::chrono::milliseconds total_limit);

// A test seam: while one is alive, every exchange trusts only the
// certificates in the PEM file `path` (a test's own loopback HTTPS server)
// instead of the system's; peer and host-name checks stay on. No product
// code or variable creates one. Not nested; tests only.
class ScopedTrustedCertificates {
 public:
  explicit ScopedTrustedCertificates(std::string path);
  ~ScopedTrustedCertificates();
  ScopedTrustedCertificates(const ScopedTrustedCertificates&) = delete;
  ScopedTrustedCertificates& operator=(const ScopedTrustedCertificates&) = delete;
};

// The standard reason phrase of a status ("Not Found"), empty when unknown.
std::string_view http_reason_phrase(long status);

// The status and its reason phrase: "503 Service Unavailable", or just the
// number when the phrase is unknown.
std::string http_status_text(long status);

}  // namespace talmosk::provider
