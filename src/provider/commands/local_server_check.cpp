/*
 * Checks a local model server with one GET of /v1/models and reports every failure as a
 * {"success": false, "error"} document, never as a result error. A process-wide atomic holds the
 * total time limit, and each check reads it once when it builds its own HTTP client. The scoped
 * limit object swaps that value in for its lifetime and puts the old one back when it is
 * destroyed.
 */
#include "provider/commands/local_server_check.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "core/unicode.hpp"
#include "provider/client/http_client.hpp"
#include "provider/client/local_server_host.hpp"
#include "provider/dispatch/cloud_exchange.hpp"
#include "provider/wire/model_lists.hpp"

namespace talmosk::provider {
namespace {

using core::Json;

// The limit is held as a raw millisecond count so that it can be atomic; it starts at
// kLocalServerCheckLimit, 30000 ms.
std::atomic<std::chrono::milliseconds::rep> local_check_limit_ms{kLocalServerCheckLimit.count()};

Json failed_check(std::string error) { return Json{{"success", false}, {"error", std::move(error)}}; }

std::string local_status_error(long status) { return "Local server returned HTTP " + provider_status_text(status); }

bool is_local_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

Json check_local_server(std::string_view host, std::uint16_t port) {
  const std::string_view trimmed = core::trim_white_space(host);
  if (trimmed.empty()) return failed_check("Local server host is required.");
  auto url = build_local_server_url(trimmed, port, "/v1/models");
  if (!url) return failed_check(std::move(url.error()));
  // The limit is read once here, so a change made while a check is running affects only later
  // checks.
  auto client = make_provider_http_client(std::chrono::milliseconds(local_check_limit_ms.load()));
  if (!client) return failed_check(std::move(client.error()));
  const HttpRequest request{.method = "GET", .url = std::move(*url)};
  auto response = (*client)->send(request, nullptr);
  if (!response) {
    const HttpFailure& failure = response.error();
    // With no head, or a zero status, the transport failed, so the client's own message is the
    // whole error.
    if (!failure.head_received || failure.status == 0) return failed_check(failure.message);
    // A head with a non-2xx status reports only its code and reason phrase, because the body was
    // never read.
    if (!is_local_success(failure.status)) return failed_check(local_status_error(failure.status));
    // The head arrived but the body did not (a time-out while reading).
    return failed_check("Invalid JSON from local server: " + failure.message);
  }
  if (!is_local_success(response->status)) return failed_check(local_status_error(response->status));
  auto reply = core::parse_json(response->body);
  if (!reply) return failed_check("Invalid JSON from local server: " + reply.error());
  Json answer{{"success", true}, {"models", read_local_model_entries(*reply)}};
  // contextWindowTokens is added only when the reply names a context window; otherwise the key is
  // absent.
  if (auto window = read_local_context_window(*reply)) answer["contextWindowTokens"] = *window;
  return answer;
}

// exchange stores the new limit and returns the old one in a single step, and the destructor later
// restores that old value.
ScopedLocalServerCheckLimit::ScopedLocalServerCheckLimit(std::chrono::milliseconds limit)
    : previous_(local_check_limit_ms.exchange(limit.count())) {}

ScopedLocalServerCheckLimit::~ScopedLocalServerCheckLimit() { local_check_limit_ms.store(previous_.count()); }

}  // namespace talmosk::provider
