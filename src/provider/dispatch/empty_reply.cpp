/*
 * Chooses the empty-answer message and diagnostic for a provider family from a fixed table, and
 * turns a reply into the small ok or error object. Both are lookups with fallbacks and keep
 * nothing between calls.
 */
#include "provider/dispatch/empty_reply.hpp"

#include "core/unicode.hpp"
#include "provider/wire/reply_diagnostics.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

// One family's plain and streamed messages, together with the function that describes its answer
// document.
struct EmptyReplyKind {
  std::string_view plain;
  std::string_view streamed;
  std::string (*describe)(const Json&);
};

constexpr EmptyReplyKind kChat{"OpenAI returned no text.", "OpenAI stream returned no text.",
                               &describe_openai_chat_reply};
constexpr EmptyReplyKind kResponses{"OpenAI Responses returned no text.", "OpenAI Responses stream returned no text.",
                                    &describe_responses_reply};
constexpr EmptyReplyKind kGemini{"Gemini returned no text.", "Gemini stream returned no text.",
                                 &describe_gemini_reply};
constexpr EmptyReplyKind kLocal{"Local AI returned no text.", "Local AI stream returned no text.",
                                &describe_local_chat_reply};

// Matching is exact. Any id other than "gemini", "local", or "openai" with Responses falls back to
// chat completions, so an unknown id gives kChat.
const EmptyReplyKind& kind_of(std::string_view provider_id, OpenAiReplyKind kind) {
  if (provider_id == "gemini") return kGemini;
  if (provider_id == "local") return kLocal;
  if (provider_id == "openai" && kind == OpenAiReplyKind::Responses) return kResponses;
  return kChat;
}

}  // namespace

std::optional<std::string> make_empty_reply_error(std::string_view provider_id, OpenAiReplyKind kind,
                                                  const Json* answer, std::string_view text,
                                                  bool has_unanswered_native_calls, bool streamed) {
  // A waiting native tool call makes an empty text acceptable, and a text holding only white space
  // counts as empty.
  if (has_unanswered_native_calls || !core::is_blank(text)) return std::nullopt;
  const EmptyReplyKind& chosen = kind_of(provider_id, kind);
  // For example, a streamed Gemini answer of only spaces gives "Gemini stream returned no text."
  // followed by a blank and describe_gemini_reply of the answer.
  const std::string diagnostic = answer != nullptr ? chosen.describe(*answer) : std::string("payload=missing");
  return std::string(streamed ? chosen.streamed : chosen.plain) + " " + diagnostic;
}

Json build_provider_reply_envelope(const ProviderReply& reply) {
  if (reply.ok) {
    return Json{{"ok", true},
                {"translation", reply.text.value_or("")},
                {"provider", reply.provider_id.value_or("unknown")}};
  }
  // A failed reply carries neither translation nor provider key, only the error text.
  return Json{{"ok", false}, {"error", reply.error.value_or("Native provider HTTP failed.")}};
}

}  // namespace talmosk::provider
