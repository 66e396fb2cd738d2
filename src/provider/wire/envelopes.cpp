/*
 * Unwraps replies flagged by a boolean `ok` or `success` member into either the reply or one error
 * text; both unwrappers share one helper and differ only in the flag name and the missing-flag
 * text.
 */
#include "provider/wire/envelopes.hpp"

#include <string_view>

#include "core/unicode.hpp"

namespace talmosk::provider {

namespace {

core::Result<core::Json> unwrap_flagged(core::Json reply, std::string_view flag, std::string_view missing_text) {
  const std::optional<bool> value = core::bool_at(reply, flag);
  // A missing or non-boolean flag gives the fixed missing-flag text, not the reply's own error.
  if (!value) return core::fail(std::string(missing_text));
  if (!*value) return core::fail(envelope_error_text(reply));
  return reply;
}

}  // namespace

std::string envelope_error_text(const core::Json& reply) {
  // `error` is tried before `detail`; a blank `error` falls through to `detail`.
  for (const std::string_view key : {"error", "detail"}) {
    const std::optional<std::string> text = core::string_at(reply, key);
    if (text && !core::is_blank(*text)) return std::string(core::trim_white_space(*text));
  }
  return "Request failed.";
}

core::Result<core::Json> unwrap_ok_envelope(core::Json reply) {
  return unwrap_flagged(std::move(reply), "ok", "Invalid ok IPC envelope: ok flag missing.");
}

core::Result<core::Json> unwrap_success_envelope(core::Json reply) {
  return unwrap_flagged(std::move(reply), "success", "Invalid studio IPC envelope: success flag missing.");
}

}  // namespace talmosk::provider
