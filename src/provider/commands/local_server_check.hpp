// The check of a local OpenAI-compatible model server: one GET of its model
// list on a client of its own, limited to 30 s in total, answering which
// models it offers and how large its loaded model's context is.
//
// No key is sent and nothing is kept; the per-check client and its
// connections are dropped when the check ends. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::provider {

inline constexpr std::chrono::milliseconds kLocalServerCheckLimit{30000};

// GET "http://" + trimmed host + ":" + port + "/v1/models", an IPv6 address
// put in brackets. A success envelope: {"success": true, "models": [...],
// "contextWindowTokens"?} or {"success": false, "error"} with "Local server
// host is required." (blank host) or "Invalid local server host: <host>."
// (not a name or IP literal; both sending nothing), the client's own texts,
// "Local server returned HTTP <code> <phrase>" or "Invalid JSON from local
// server: <text>".
core::Json check_local_server(std::string_view host, std::uint16_t port);

// Tests only: the total limit of the checks started during the object's
// lifetime. Not meant to overlap with checks on other threads.
class ScopedLocalServerCheckLimit {
 public:
  explicit ScopedLocalServerCheckLimit(std::chrono::milliseconds limit);
  ~ScopedLocalServerCheckLimit();
  ScopedLocalServerCheckLimit(const ScopedLocalServerCheckLimit&) = delete;
  ScopedLocalServerCheckLimit& operator=(const ScopedLocalServerCheckLimit&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

}  // namespace talmosk::provider
