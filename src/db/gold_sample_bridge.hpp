// The gold-sample host methods of the back-end worker: host requests whose
// method starts with "host_gold_sample_" are answered here instead of by the
// host-method dispatcher (host_bridge.hpp).
//
// The gold-sample warehouse these methods read is not built yet, so every
// method answers "<method> is not available yet." rather than a made-up
// value. Stateless; safe to call from any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::db {

// Answers one gold-sample host request; `payload` is JSON null when the
// request had none. The error names the method exactly as received.
core::Result<core::Json> dispatch_gold_sample_host_method(std::string_view method, const core::Json& payload);

}  // namespace talmosk::db
