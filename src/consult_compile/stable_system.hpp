// The stable system prompt of a consult turn, assembled from named blocks
// (policy, agent-mode preamble, language pair, read-tool catalogue, tool
// protocol), and the prompt-shell descriptor that names the blocks of the
// system message and of the user turn. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::consult_compile {

// literary_assistant_policy, agent_mode_preamble, project_pair_label,
// tool_catalog, tool_protocol.
const std::vector<std::string>& default_shell_blocks();
// literary_assistant_policy, project_pair_label, tool_protocol.
const std::vector<std::string>& compact_shell_blocks();

inline constexpr std::string_view kPromptShellRevision = "unify-d1-1";

std::vector<std::string> order_stable_system_blocks(const std::optional<std::vector<std::string>>& block_ids,
                                                    bool policy_first);

// The text of one block; none for an unknown id or a blank text.
std::optional<std::string> render_stable_system_block(std::string_view block_id,
                                                      const std::optional<std::string>& language_from,
                                                      const std::optional<std::string>& language_to,
                                                      bool local_adapter);

// The rendered blocks, each trimmed, joined with one blank line.
std::string compose_stable_system_prompt(const std::optional<std::string>& language_from,
                                         const std::optional<std::string>& language_to, bool local_adapter,
                                         const std::optional<std::vector<std::string>>& block_ids, bool policy_first);

// {"shellBlocks", "shellRevision", "turnBlocks"}.
core::Json describe_prompt_shell(const std::vector<std::string>& shell_blocks,
                                 const std::vector<std::string>& turn_blocks, bool policy_first);

}  // namespace talmosk::consult_compile
