// (being written) Host-method dispatcher for the back-end worker's callbacks.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::db {

// Answers one host request of the worker (every method not starting with
// "host_gold_sample_"), on a database connection of its own.
core::Result<core::Json> dispatch_host_db_request(std::string_view method, const core::Json& payload);

}  // namespace talmosk::db
