/*
 * Wraps a provider call so the caller always gets one ProviderReply. run_provider_request checks
 * the abort flag, then inner_call passes the request through the egress gate to the fake provider
 * or the retry router. Exceptions become failed replies, and an abort seen after the call replaces
 * whatever came back.
 */
#include "provider/dispatch/request_entry.hpp"

#include <exception>

#include "provider/dispatch/fake_provider.hpp"
#include "provider/egress/egress_gate.hpp"
#include "provider/client/retry.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

bool is_fake_provider_on(const Json& settings) {
  const Json* flag = core::find_key(settings, "useFakeProvider");
  // Only JSON true switches it; the string "true" does not.
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

ProviderReply answered(std::optional<ProviderReply> reply) {
  // A fake provider that gives no reply counts as aborted.
  return reply ? std::move(*reply) : aborted_provider_reply();
}

// Gate, then the fake provider or the router.
ProviderReply inner_call(ProviderRequest request, const std::optional<StreamDeltaSender>& deltas,
                         const AbortFlag& abort, db::AppDb* db) {
  auto gated = enforce_context_egress_gate(std::move(request), db);
  // A gate refusal becomes a failed reply with the gate's text; no provider is called.
  if (!gated) return failed_provider_reply(std::move(gated.error()));
  // Checked again after the gate, which may take time, before any provider work.
  if (is_aborted(abort)) return aborted_provider_reply();
  const ProviderRequest& passed = *gated;
  if (is_fake_provider_on(passed.settings)) {
    return answered(passed.stream ? run_fake_provider_stream(passed.settings, deltas, abort)
                                  : run_fake_provider(passed.settings, abort));
  }
  auto routed = call_provider_with_retry(passed, passed.stream ? deltas : std::nullopt, abort);
  if (!routed) return failed_provider_reply(std::move(routed.error()));
  // A routed success is normalised to ok true with no error, whatever the router left set.
  routed->ok = true;
  routed->error.reset();
  return std::move(*routed);
}

}  // namespace

ProviderReply failed_provider_reply(std::string error) {
  ProviderReply reply;
  reply.ok = false;
  reply.error = std::move(error);
  return reply;
}

ProviderReply aborted_provider_reply() {
  ProviderReply reply = failed_provider_reply(std::string(kProviderAbortedText));
  reply.aborted = true;
  return reply;
}

ProviderReply run_provider_request(ProviderRequest request, std::optional<StreamDeltaSender> deltas,
                                   const AbortFlag& abort, db::AppDb* db) {
  // Copied before the request is moved away, so a reply without an envelope can still take the
  // request's.
  std::optional<ProviderToolEnvelope> request_envelope = request.tool_envelope;
  ProviderReply reply;
  if (is_aborted(abort)) {
    reply = aborted_provider_reply();
  } else {
    try {
      reply = inner_call(std::move(request), deltas, abort, db);
    } catch (const std::exception& error) {
      reply = failed_provider_reply(std::string("Provider request failed: ") + error.what());
    } catch (...) {
      reply = failed_provider_reply("Provider request failed: unknown error");
    }
    // An abort set during the call overrides even a successful reply.
    if (is_aborted(abort)) reply = aborted_provider_reply();
  }
  deltas.reset();
  if (!reply.tool_envelope) reply.tool_envelope = std::move(request_envelope);
  return reply;
}

}  // namespace talmosk::provider
