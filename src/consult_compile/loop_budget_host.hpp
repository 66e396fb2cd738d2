// The consult-loop budget as host methods of the back-end worker:
// consult_loop_apply_token_budget, consult_loop_should_defer_optional_tool
// and consult_loop_resolve_input_token_budget. Stateless; safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::consult_compile {

// True when an optional read tool is to wait: only in a known window of
// 1..8192 tokens, never for the core read tools, and once the total tool
// characters reach floor(maximum × ratio) (saturated into 64 bits).
bool should_defer_optional_read_tool(std::string_view tool_name, std::uint64_t total_tool_chars,
                                     std::uint64_t max_total_tool_chars, std::optional<std::uint32_t> context_window,
                                     double soft_cap_ratio);

core::Result<core::Json> dispatch_consult_loop_budget_host_method(std::string_view method, const core::Json& params);

// Installs the dispatcher as the host's forwarder of the consult-loop
// budget family; called once at start-up.
void register_consult_loop_budget_host_methods();

}  // namespace talmosk::consult_compile
