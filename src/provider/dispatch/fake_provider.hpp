// The fake provider: answers a provider call without any network, so the
// flows above the provider layer can run without a provider. The request
// entry switches to it when the settings hold `useFakeProvider` as JSON true.
//
// The text is `fakeProviderResponse` when that is a JSON string, else "Fake
// provider response."; the reply is provider "fake", model "fake-model",
// finish reason "stop", with no usage and no retry count. An optional delay
// comes from TAL_MOSK_FAKE_PROVIDER_DELAY_MS, read on every call. Waits run
// on the process clock (core/clock.hpp) and poll the abort flag, so tests pin
// them with a ManualClock. Safe from any thread.
#pragma once

#include <chrono>
#include <optional>

#include "core/json.hpp"
#include "provider/client/http_client.hpp"
#include "provider/client/provider_request.hpp"
#include "provider/wire/stream_delta.hpp"

namespace talmosk::provider {

inline constexpr const char* kFakeProviderDelayEnv = "TAL_MOSK_FAKE_PROVIDER_DELAY_MS";
inline constexpr std::uint64_t kMaxFakeProviderDelayMs = 60000;

// The fake provider is on for the harness and the health report:
// `useFakeProvider` of the settings is true, else the environment variable
// TAL_MOSK_FAKE_PROVIDER is exactly "1" (read at each call).
bool is_fake_provider_enabled(const core::Json* settings);

// The delay: the variable as "+"-optional decimal digits, at most 60000 ms;
// nothing when unset, invalid or 0.
std::optional<std::chrono::milliseconds> read_fake_provider_delay();

// The plain reply after the delay; nothing when the abort flag ended the wait.
std::optional<ProviderReply> run_fake_provider(const core::Json& settings, const AbortFlag& abort);

// The streamed reply after the delay: the text goes to `deltas` in 48-byte
// pieces that never split a character, the flag read before each; the reply
// is marked streamed, with first_chunk_ms when a piece went out. Nothing when
// the abort flag ended the wait or the pieces.
std::optional<ProviderReply> run_fake_provider_stream(const core::Json& settings,
                                                      const std::optional<StreamDeltaSender>& deltas,
                                                      const AbortFlag& abort);

}  // namespace talmosk::provider
