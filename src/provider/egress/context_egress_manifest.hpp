// The context egress manifest and the provider payload hash.
//
// Every provider call carries a manifest (schema "tal-mosk.context-egress.v1"):
// what the egress scan found in the provider-bound messages, the guardrail
// decision it reached, and the SHA-256 of the exact payload it cleared. This
// module holds the manifest's vocabulary, the egress message record with its
// lenient JSON reader, the per-message scan result, the normalised tool
// declarations and the payload hash. The scan (context_egress_scan.hpp) writes
// manifests; the gate (egress_gate.hpp) checks them.
//
// Plain values and pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "provider/wire/provider_message.hpp"

namespace talmosk::provider {

inline constexpr std::string_view kContextEgressSchema = "tal-mosk.context-egress.v1";

// Reason codes.
inline constexpr std::string_view kReasonSecretEgress = "SEC_SECRET_EGRESS";
inline constexpr std::string_view kReasonPromptInjection = "SEC_PROMPT_INJECTION_CONTEXT";
inline constexpr std::string_view kReasonRequiredContextRemoved = "SEC_REQUIRED_CONTEXT_REMOVED";
inline constexpr std::string_view kReasonDestructiveAction = "SEC_DESTRUCTIVE_ACTION";

// Guardrail decisions.
inline constexpr std::string_view kDecisionAllow = "allow";
inline constexpr std::string_view kDecisionAllowWithRedaction = "allow_with_redaction";
inline constexpr std::string_view kDecisionQuarantine = "quarantine";
inline constexpr std::string_view kDecisionRequiresHumanConfirm = "requires_human_confirm";
inline constexpr std::string_view kDecisionBlock = "block";

// Context classes.
inline constexpr std::string_view kClassSourceText = "source_text";
inline constexpr std::string_view kClassDraftText = "draft_text";
inline constexpr std::string_view kClassThreadHistory = "thread_history";
inline constexpr std::string_view kClassWorldBible = "world_bible";
inline constexpr std::string_view kClassStyleBible = "style_bible";
inline constexpr std::string_view kClassRetrievedEvidence = "retrieved_evidence";

// Every manifest lists these three, in this order.
inline constexpr std::array<std::string_view, 3> kTaintLabels = {"user_authored", "project_file", "retrieved_text"};

// The redaction class of a replaced secret.
inline constexpr std::string_view kRedactionSecretCandidate = "secret_candidate";

// One provider-bound message as the guard sees it: the same record as the
// request's conversation carries, so scanned messages go back in unchanged.
using EgressProviderMessage = ProviderMessage;

// The scan result of one message; never serialised.
struct MessageScanSlice {
  EgressProviderMessage scanned;                  // role unchanged, content redacted and quarantined
  std::vector<std::string_view> blocked_reasons;  // in detection order
  std::vector<std::pair<std::string_view, std::uint32_t>> redactions;  // (class, count)
  std::uint32_t quarantined_spans = 0;
};

// Reads one message from any JSON value: a string "role" (an empty one
// stays empty), else "user"; a string "content", else "".
EgressProviderMessage read_egress_message(const core::Json& value);

// Reads every element of a JSON array as a message, in order; any other
// value gives no messages.
std::vector<EgressProviderMessage> collect_egress_messages(const core::Json& value);

// {"content": ..., "role": ...} with both texts unchanged.
core::Json egress_message_json(const EgressProviderMessage& message);
// The same, the texts moved in (a long context is not copied).
core::Json egress_message_json(EgressProviderMessage&& message);

// The normalised tool declarations of a tool envelope's compact JSON text:
// {"calls", "definitions" (each reduced to name, description, inputSchema,
// null when missing), "results", "version", and "transportMode" only when
// the document has it}. None when the text is absent, blank or not JSON; a
// parsed value that is not an object gives the four keys with empty lists
// and a null version.
std::optional<core::Json> normalize_tool_declarations(const std::optional<std::string>& text);

// The provider payload: {"messages": [{"content", "role"}...], and
// "toolDeclarations" when given}. Roles go in as given: the caller has
// already put them in the form its side of the comparison uses.
core::Json build_provider_payload(const std::vector<EgressProviderMessage>& messages,
                                  const std::optional<core::Json>& tool_declarations);
// The same, each message's texts moved in.
core::Json build_provider_payload(std::vector<EgressProviderMessage>&& messages,
                                  const std::optional<core::Json>& tool_declarations);

// SHA-256 of the compact JSON text of `value` with object keys in ascending
// byte order, as 64 lower-case hexadecimal digits.
std::string hash_json_payload(const core::Json& value);

}  // namespace talmosk::provider
