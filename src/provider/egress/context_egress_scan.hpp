// The context egress scan: what every provider-bound message goes through
// before it may leave the process.
//
// Secrets (vendor API keys, bearer tokens, pasted access keys and private
// keys) are replaced by "[REDACTED_SECRET]",
// prompt-injection phrases by "[QUARANTINED:<first 48 characters>]"; the scan
// detects destructive intent and the kinds of context the messages carry,
// checks that the context the intent needs survived the quarantine, reaches a
// guardrail decision, hashes the payload it cleared, and writes the manifest
// (context_egress_manifest.hpp). It records and never refuses; the egress gate
// acts on the manifest.
//
// Fail-closed rule: text the pattern engine cannot search (not valid UTF-8,
// or a subject that hits the match limit) must never pass as text without a
// secret. Such text is refused with kEgressScanFailed, and so is a message set
// whose scanning threads cannot run.
//
// Patterns are compiled once per process on first use and then read by any
// number of threads. Message sets of four or more messages are scanned with
// one thread per message, all joined before the scan returns. Every function
// is safe to call from several threads at once on different inputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "provider/egress/context_egress_manifest.hpp"
#include "provider/client/provider_request.hpp"

namespace talmosk::provider {

// Prefix of every scan failure; the gate passes the whole text on.
inline constexpr std::string_view kEgressScanFailed = "SEC_EGRESS_SCAN_FAILED: ";

struct ContextEgressScanInput {
  std::string child_graph_kind{};                       // "consult", "production", "maintenance", or carried over
  std::string intent{};                                 // "consult.answer", "production.translate", ...
  std::vector<EgressProviderMessage> messages{};        // read, never changed
  std::optional<std::string> tool_declarations_json{};  // the tool envelope's compact text, its texts already scanned
  // The scans of the envelope's texts, its tool results and every text of
  // its calls' arguments (scan_egress_message each): their reasons,
  // redactions and spans count in the manifest like those of a message.
  // Their texts are data, not requests: no destructive intent or context
  // class is read from them.
  std::vector<MessageScanSlice> tool_envelope_scans{};
};

// Scans one message: secrets first (every secret pattern over the text,
// counted in one redaction entry), then injection spans. The role is copied
// and never looked at. Fails on text that is not valid UTF-8 and on text the
// pattern engine cannot search (the match limit), never passing either as clean.
core::Result<MessageScanSlice> scan_egress_message(const EgressProviderMessage& message);

// The manifest of one message set with every scan key filled (no
// "providerEndpointClass"). Fails only as described in the header.
core::Result<core::Json> scan_context_egress(const ContextEgressScanInput& input);

// Scans a request in place: derives intent and child graph kind from the
// task (or keeps those of a manifest already on the request when both are
// strings), stores the new manifest in the request, and replaces its messages
// with the manifest's provider-bound messages when there are any. Every tool
// result's content and every text of the calls' arguments (member names and
// string values) is scanned too and replaced by its scanned text, since the
// dialects send them (the local one inlines results as user text, the others
// send the calls back with their arguments): the manifest's hash is then of
// all that leaves. Reads only the task,
// messages, tool envelope and manifest. On failure the request is left as it
// was.
core::Result<void> scan_provider_call_context(ProviderRequest& request);

}  // namespace talmosk::provider
