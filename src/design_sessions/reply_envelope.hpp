// The answer every design-session command gives: {"success": true, "result": value},
// or the error text unchanged.
#pragma once

#include <utility>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::design_sessions {

inline core::Result<core::Json> enveloped(core::Result<core::Json> outcome) {
  if (!outcome) return core::fail(outcome.error());
  return core::Json{{"success", true}, {"result", std::move(*outcome)}};
}

}  // namespace talmosk::design_sessions
