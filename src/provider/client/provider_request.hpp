// The provider-neutral request and reply of one provider call, and the local
// server hints a request may carry.
//
// Plain values, built by the caller and passed by value or const reference;
// nothing here is shared between threads. Below the request entry a failed
// call is an error text beside the reply (core::Result); the entry turns every
// outcome into one ProviderReply, failures included (`ok` false, `error`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "provider/wire/provider_message.hpp"
#include "provider/wire/reply_diagnostics.hpp"
#include "provider/client/retry_policy.hpp"
#include "provider/wire/tool_envelope.hpp"

namespace talmosk::provider {

// Sampling controls that local servers accept beyond the OpenAI fields.
struct LocalSamplingHints {
  double top_p = 0.9;
  double min_p = 0.05;
  double repeat_penalty = 1.18;
  std::uint32_t repeat_last_n = 256;
};

struct LocalAdapterHints {
  LocalSamplingHints sampling{};
  bool truncation_retry_on_length = false;
  double truncation_retry_max_tokens_multiplier = 1.25;
};

struct ProviderRequest {
  std::string task{};  // "chat", "translate", "revise", "summarize", ...
  std::string run_id{};
  // The project's provider settings; the call's keys may sit under
  // __runtimeSecrets. Never logged or traced.
  core::Json settings = core::Json::object();
  std::vector<ProviderMessage> messages{};
  double temperature = 0.0;
  std::optional<std::uint32_t> max_output_tokens{};
  std::optional<std::uint32_t> max_output_tokens_cap{};
  std::optional<ProviderToolEnvelope> tool_envelope{};
  // The part of the system prompt that tells the model to call the declared
  // tools; a local server that refuses tools is asked again without both.
  std::optional<std::string> tool_protocol_text{};
  std::optional<ProviderRetryHints> provider_retry{};
  std::optional<LocalAdapterHints> local_adapter_hints{};
  std::optional<core::Json> egress_manifest{};
  bool stream = false;
  bool reasoning_summary = false;
};

// Invariants: `ok` true has no `error`; `ok` false has one; `aborted` true
// is a failure whose error is "Provider request aborted.".
struct ProviderReply {
  bool ok = false;
  std::optional<std::string> text{};
  std::optional<std::string> reasoning_summary{};
  std::optional<ProviderToolEnvelope> tool_envelope{};
  std::optional<std::string> finish_reason{};
  bool truncated = false;
  std::optional<std::string> provider_id{};
  std::optional<std::string> model_id{};
  std::optional<TokenUsage> usage{};
  std::optional<std::uint32_t> retry_attempts{};
  std::optional<double> first_chunk_ms{};
  std::optional<std::string> otel_trace_id{};
  bool streamed = false;
  bool aborted = false;
  std::optional<std::string> error{};
};

}  // namespace talmosk::provider
