// The one entry of every in-process provider call. Whatever happens, the
// caller gets one ProviderReply: failures are replies with `ok` false and an
// `error` text, never an error value, and nothing thrown inside a call
// escapes.
//
// Order of a call: an abort flag already set gives the aborted reply (no
// gate, no provider, no delta); then the context egress gate; then the fake
// provider when the settings hold `useFakeProvider` as JSON true (only that
// key switches it); else the retry router, which gets the delta sink only on
// a streamed request. A reply without a tool envelope takes a copy of the
// request's.
//
// The call runs synchronously on the caller's thread. Every wait below it
// (HTTP exchange, retry wait, fake delay) reads the abort flag at least every
// 50 ms; once the flag is seen set, no further delta goes out and the reply
// is the aborted one. The delta sink is released before the reply is
// returned, so the receiver sees its channel end. Safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "db/app_db.hpp"
#include "provider/client/http_client.hpp"
#include "provider/client/provider_request.hpp"
#include "provider/wire/stream_delta.hpp"

namespace talmosk::provider {

// `ok` false with `error` set; every other field absent or false.
ProviderReply failed_provider_reply(std::string error);

// The failed reply with `aborted` true and "Provider request aborted.".
ProviderReply aborted_provider_reply();

// The call. `abort` may be null (the call is never aborted); `db` may be
// null (the gate then records no pending confirmation).
ProviderReply run_provider_request(ProviderRequest request, std::optional<StreamDeltaSender> deltas,
                                   const AbortFlag& abort, db::AppDb* db);

}  // namespace talmosk::provider
