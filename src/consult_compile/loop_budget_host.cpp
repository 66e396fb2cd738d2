/*
 * Exposes the consult-loop budget computations as three host methods of the worker. Each method
 * reads its JSON params, converts them to fixed-width numbers and returns a small JSON object.
 * dispatch_consult_loop_budget_host_method routes a method name to one of three adapters in the
 * anonymous namespace. register_consult_loop_budget_host_methods binds that dispatcher under the
 * three names and ignores the database handle the host passes. The token-budget method leaves
 * parsing to read_consult_loop_budget_input, while the other two read ParamSpec tables whose
 * positions the adapters index directly; no state is kept between calls.
 */
#include "consult_compile/loop_budget_host.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "consult_compile/data.hpp"
#include "consult_compile/loop_budget.hpp"
#include "core/param_reader.hpp"
#include "runtime/host_methods.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::consult_compile {
namespace {

using core::Json;

// These five read tools are never deferred by should_defer_optional_read_tool; any other tool name
// counts as optional.
constexpr std::array<std::string_view, 5> kCoreReadTools = {"read_chapter", "read_glossary_slice", "read_memory_summary",
                                                             "read_style_section", "read_world_entries"};

// Clamps a floating value into an unsigned 64-bit count: 0 for anything not above 0, the maximum
// from 2^64 upward, and truncation toward zero in between. NaN yields 0 because the comparison
// with 0 is false for it.
std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;  // negative and not-a-number
  // 2^64 is exactly representable as a double, so any value from it upward would overflow the cast
  // below.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// A parse failure is returned with the method name as prefix; once the input is read, the budget
// computation itself produces a result.
core::Result<Json> apply_token_budget(const Json& params) {
  auto input = read_consult_loop_budget_input(params);
  if (!input) return core::fail("consult_loop_apply_token_budget parse failed: " + input.error());
  return consult_loop_budget_result_to_json(apply_consult_loop_token_budget(*input));
}

// A count: a non-negative integer; anything else counts as absent.
constexpr core::ParamSpec budget_count(std::string_view key, core::ParamPresence presence) {
  return {key, core::ParamKind::U64, presence};
}

// Positions matter: should_defer reads values[0] to values[3] in this order, so reordering or
// inserting an entry must be matched there. softCapRatio is not in the table and is looked up in
// params directly.
constexpr core::ParamSpec kShouldDeferParams[] = {
    {"toolName", core::ParamKind::String, core::ParamPresence::LenientRequired},
    budget_count("totalToolChars", core::ParamPresence::LenientRequired),
    budget_count("maxTotalToolChars", core::ParamPresence::LenientRequired),
    budget_count("contextWindowTokens", core::ParamPresence::Lenient),
};

core::Result<Json> should_defer(const Json& params) {
  auto read = core::read_method_params(runtime::host_methods::kConsultLoopShouldDeferOptionalTool, kShouldDeferParams,
                                       params);
  if (!read) return core::fail(read.error());
  const auto& values = *read;
  std::optional<std::uint32_t> window;
  // The window keeps only its low 32 bits, and the 1..8192 test is applied to that truncated
  // value.
  if (values[3]) window = static_cast<std::uint32_t>(values[3]->get<std::uint64_t>());
  const Json* ratio_value = core::find_key(params, "softCapRatio");
  // softCapRatio falls back to 0.8 when it is absent or not a JSON number; any number is taken as
  // given, including negative values or values above 1.
  const double ratio = ratio_value != nullptr && ratio_value->is_number() ? ratio_value->get<double>() : 0.8;
  return Json{{"defer", should_defer_optional_read_tool(values[0]->get_ref<const std::string&>(),
                                                         values[1]->get<std::uint64_t>(), values[2]->get<std::uint64_t>(),
                                                         window, ratio)}};
}

constexpr core::ParamSpec kResolveInputBudgetParams[] = {
    budget_count("contextWindowTokens", core::ParamPresence::LenientRequired),
    budget_count("maxOutputTokens", core::ParamPresence::LenientRequired),
    budget_count("toolReserveTokens", core::ParamPresence::Lenient),
};

core::Result<Json> resolve_input_budget(const Json& params) {
  auto read = core::read_method_params(runtime::host_methods::kConsultLoopResolveInputTokenBudget,
                                       kResolveInputBudgetParams, params);
  if (!read) return core::fail(read.error());
  const auto& values = *read;
  // toolReserveTokens falls back to 384, the same default the budget input uses when absent. All
  // three counts are cast to 32 bits before the call.
  const std::uint64_t reserve = values[2] ? values[2]->get<std::uint64_t>() : 384;
  return Json{{"inputTokenBudget",
               resolve_consult_loop_input_token_budget(static_cast<std::uint32_t>(values[0]->get<std::uint64_t>()),
                                                       static_cast<std::uint32_t>(values[1]->get<std::uint64_t>()),
                                                       static_cast<std::uint32_t>(reserve))}};
}

}  // namespace

bool should_defer_optional_read_tool(std::string_view tool_name, std::uint64_t total_tool_chars,
                                     std::uint64_t max_total_tool_chars, std::optional<std::uint32_t> context_window,
                                     double soft_cap_ratio) {
  // An unknown window, or one outside 1..8192, never defers, so larger windows let optional reads
  // run however much tool text has accumulated.
  if (!context_window || *context_window < 1 || *context_window > 8192) return false;
  for (std::string_view core_tool : kCoreReadTools) {
    if (tool_name == core_tool) return false;
  }
  // The threshold is floor(max × ratio). With max 10000 and ratio 0.8 it is 8000, so a total of
  // 8000 defers and 7999 does not. A ratio of 0 or below gives threshold 0, so every optional tool
  // defers within a small window.
  return total_tool_chars >= saturating_u64(std::floor(static_cast<double>(max_total_tool_chars) * soft_cap_ratio));
}

// Names are compared in sequence; an unknown name yields a failure result naming the method.
core::Result<Json> dispatch_consult_loop_budget_host_method(std::string_view method, const Json& params) {
  if (method == runtime::host_methods::kConsultLoopApplyTokenBudget) return apply_token_budget(params);
  if (method == runtime::host_methods::kConsultLoopShouldDeferOptionalTool) return should_defer(params);
  if (method == runtime::host_methods::kConsultLoopResolveInputTokenBudget) return resolve_input_budget(params);
  return core::fail("unsupported consult loop budget host method: " + std::string(method));
}

void register_consult_loop_budget_host_methods() {
  namespace names = runtime::host_methods;
  // One lambda serves all three names; it passes the method name through so the dispatcher can
  // choose the adapter, and it leaves the AppDb unused.
  runtime::register_host_methods({names::kConsultLoopApplyTokenBudget, names::kConsultLoopShouldDeferOptionalTool,
                                  names::kConsultLoopResolveInputTokenBudget},
                                 [](db::AppDb&, std::string_view method, const Json& params) {
                                   return dispatch_consult_loop_budget_host_method(method, params);
                                 });
}

}  // namespace talmosk::consult_compile
