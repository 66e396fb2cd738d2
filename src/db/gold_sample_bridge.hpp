// (being written) The gold-sample host methods of the back-end worker.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::db {

// Answers a host request whose method starts with "host_gold_sample_".
core::Result<core::Json> dispatch_gold_sample_host_method(std::string_view method, const core::Json& payload);

}  // namespace talmosk::db
