/*
 * Serves provider replies without a network. It waits an optional delay read from the environment,
 * answers with a fixed or configured text, and in streamed form sends that text in pieces that
 * keep characters whole. The abort flag is read at the delay and before each piece, and an abort
 * yields no reply at all, even when some pieces already went out.
 */
#include "provider/dispatch/fake_provider.hpp"

#include "core/env.hpp"
#include "provider/client/catalog.hpp"
#include "provider/dispatch/delta_slices.hpp"
#include "provider/client/retry.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

constexpr std::string_view kDefaultFakeText = "Fake provider response.";

// The delay, cut short by the abort flag; false when it was.
bool wait_fake_delay(const AbortFlag& abort) {
  const auto delay = read_fake_provider_delay();
  // With no delay the flag is still read, so a call that was already aborted gets no reply.
  if (!delay) return !is_aborted(abort);
  return wait_for_retry(*delay, abort);
}

ProviderReply fake_reply(const Json& settings) {
  const Json* configured = core::find_key(settings, "fakeProviderResponse");
  ProviderReply reply;
  reply.ok = true;
  // A configured value that is not a JSON string, such as a number, falls back to the default
  // text.
  reply.text = configured != nullptr && configured->is_string() ? configured->get<std::string>()
                                                                 : std::string(kDefaultFakeText);
  reply.provider_id = "fake";
  reply.model_id = "fake-model";
  reply.finish_reason = "stop";
  return reply;
}

}  // namespace

bool is_fake_provider_enabled(const core::Json* settings) {
  // Only JSON true in the settings turns it on there; false or absence falls through to the
  // environment variable.
  if (settings != nullptr && core::bool_at(*settings, "useFakeProvider") == true) return true;
  return core::read_env_text("TAL_MOSK_FAKE_PROVIDER") == "1";
}

std::optional<std::chrono::milliseconds> read_fake_provider_delay() {
  const auto text = core::read_env_text(kFakeProviderDelayEnv);
  if (!text) return std::nullopt;
  const auto value = parse_plus_decimal(*text, UINT64_MAX);
  if (!value || *value == 0) return std::nullopt;
  // The clamp does the limiting, so "+90000" waits 60000 ms.
  return std::chrono::milliseconds(std::min(*value, kMaxFakeProviderDelayMs));
}

std::optional<ProviderReply> run_fake_provider(const Json& settings, const AbortFlag& abort) {
  if (!wait_fake_delay(abort)) return std::nullopt;
  return fake_reply(settings);
}

std::optional<ProviderReply> run_fake_provider_stream(const Json& settings,
                                                      const std::optional<StreamDeltaSender>& deltas,
                                                      const AbortFlag& abort) {
  if (!wait_fake_delay(abort)) return std::nullopt;
  ProviderReply reply = fake_reply(settings);
  reply.streamed = true;
  // The first-chunk clock starts after the delay, so the delay is not counted in first_chunk_ms.
  const SteadyInstant start = std::chrono::steady_clock::now();
  // Without a sink the reply is still marked streamed, but it has no first_chunk_ms.
  if (!deltas) return reply;
  std::string_view rest = *reply.text;
  while (!rest.empty()) {
    // Read before each piece, so an abort partway through drops the whole reply.
    if (is_aborted(abort)) return std::nullopt;
    const std::size_t cut = next_delta_piece_length(rest);
    // Measured once, just before the first piece is sent.
    if (!reply.first_chunk_ms) {
      reply.first_chunk_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    deltas->send(StreamDelta{std::string(rest.substr(0, cut)), false});
    rest.remove_prefix(cut);
  }
  return reply;
}

}  // namespace talmosk::provider
