// The user turn of a consult: the user's message without its header lines,
// behind the consult template's prompt, followed by the routing and scope
// notes of the proposal templates and the strict-JSON rules, under a line
// naming the attached chapters; with the ids of the blocks added. Pure;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::consult_compile {

struct TurnUserMessage {
  std::string text;
  std::vector<std::string> blocks;  // template_block, nl_routing_suffix, strict_proposal_suffix, attach_preamble
};

TurnUserMessage build_turn_user_message(std::string_view user_message, const std::optional<std::string>& template_id,
                                        const std::vector<std::string>& attached_titles, const core::Json* hints_for_turn);

// The routing and scope notes of "style.proposal", "world.proposal" and
// "world.patch_entries" (exact ids); empty for every other template.
std::string build_turn_user_scope_notes(const std::optional<std::string>& template_id, const core::Json* hints_for_turn,
                                        std::string_view body);

// The strict-JSON rules for a template whose output spec is strict (looked up
// with the trimmed id); the further lines are chosen by the exact id.
std::optional<std::string> strict_proposal_suffix(const std::optional<std::string>& template_id);

}  // namespace talmosk::consult_compile
