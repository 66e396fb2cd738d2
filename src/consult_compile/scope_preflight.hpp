// The scope preflight of a consult turn (project set-up, multi-section style
// proposals, World Bible bulk passes and per-type patches) and the round
// raise of a Style Bible audit. Pure functions over shared compiled
// patterns; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "consult_compile/style_scope.hpp"
#include "core/json.hpp"

namespace talmosk::consult_compile {

struct ScopePreflight {
  std::vector<std::string> captured_style_fields;  // "style_multi_other" only
  std::vector<std::string> world_patch_types;      // "world_patch_type" only: one type word
  std::optional<std::string> kind;                 // absent when inactive
  std::optional<std::string> route_reason;         // kind + "_preflight"
  std::optional<std::uint32_t> max_discovery_rounds;

  bool active() const { return kind.has_value(); }
};

ScopePreflight classify_scope_preflight(const std::optional<std::string>& template_id, const core::Json* turn_hints,
                                        std::string_view message, const core::Json& thread_history);

bool is_world_bulk_intent(std::string_view message, std::string_view template_id);

// 8 for a "style.proposal" turn without prompt sections whose scope is
// multi_other, or that has no scope and asks to audit the style bible;
// nothing otherwise.
std::optional<std::uint32_t> resolve_style_audit_tool_rounds(const std::optional<std::string>& template_id,
                                                             std::optional<StyleProposalScope> scope,
                                                             bool has_prompt_sections, std::string_view message);

}  // namespace talmosk::consult_compile
