/*
 * Builds the stable system prompt from an ordered list of named blocks, each rendered from prompt
 * texts and the project's language pair. It also describes the prompt shell using the same block
 * ordering. Ordering, rendering and composing are separate steps, so the descriptor and the
 * composed prompt agree on the block list whenever they are given the same ids and policy flag.
 */
#include "consult_compile/stable_system.hpp"

#include <algorithm>

#include "consult_compile/data.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "production_harness/output.hpp"
#include "project_read_tools/read_tool_tables.hpp"

namespace talmosk::consult_compile {

const std::vector<std::string>& default_shell_blocks() {
  // Built once on first use; every caller gets a reference to the same vector.
  static const std::vector<std::string> blocks{"literary_assistant_policy", "agent_mode_preamble", "project_pair_label",
                                               "tool_catalog", "tool_protocol"};
  return blocks;
}

const std::vector<std::string>& compact_shell_blocks() {
  static const std::vector<std::string> blocks{"literary_assistant_policy", "project_pair_label", "tool_protocol"};
  return blocks;
}

std::vector<std::string> order_stable_system_blocks(const std::optional<std::vector<std::string>>& block_ids,
                                                    bool policy_first) {
  // Absent ids fall back to the default list; a present but empty list stays empty unless
  // policy_first adds the policy.
  std::vector<std::string> ordered = block_ids.value_or(default_shell_blocks());
  constexpr std::string_view kPolicy = "literary_assistant_policy";
  // The policy is inserted at the front only when it is missing, and if it is already listed
  // elsewhere its place is kept. For example, {"tool_protocol"} becomes
  // {"literary_assistant_policy", "tool_protocol"}.
  if (policy_first && std::find(ordered.begin(), ordered.end(), kPolicy) == ordered.end()) {
    ordered.insert(ordered.begin(), std::string(kPolicy));
  }
  return ordered;
}

std::optional<std::string> render_stable_system_block(std::string_view block_id,
                                                      const std::optional<std::string>& language_from,
                                                      const std::optional<std::string>& language_to,
                                                      bool local_adapter) {
  std::string text;
  if (block_id == "literary_assistant_policy") {
    // The policy speaks of the project's own languages, by the same defaults
    // as the pair label.
    auto name = [](const std::optional<std::string>& language, std::string_view fallback) {
      std::string shown = production_harness::language_display_name(language.value_or(""));
      // An absent or unrecognised code, which gives an empty display name, falls back to the
      // display name of the default code.
      return shown.empty() ? production_harness::language_display_name(fallback) : shown;
    };
    const std::string source = name(language_from, "en");
    const std::string target = name(language_to, "mm");
    text = core::replace_all_text(
        core::replace_all_text(top_prompt_text("literaryAssistantPolicy"), "{source}", source), "{target}", target);
  } else if (block_id == "agent_mode_preamble") {
    text = top_prompt_text("agentModePreamble");
  } else if (block_id == "project_pair_label") {
    // Unlike the policy block, the label shows raw codes, so an absent pair gives "Project pair:
    // en → mm.".
    text = "Project pair: " + language_from.value_or("en") + " → " + language_to.value_or("mm") + ".";
  } else if (block_id == "tool_catalog") {
    text = top_prompt_text("toolCatalogHeader") + "\n\n" + project_read_tools::render_agent_read_tool_catalogue();
  } else if (block_id == "tool_protocol") {
    text = top_prompt_text("toolProtocol");
    if (local_adapter) text += "\n" + top_prompt_text("localToolProtocol");
  } else {
    return std::nullopt;
  }
  // Blank texts are dropped here, so a prompt text that is blank removes its whole block rather
  // than leaving an empty paragraph.
  if (core::is_blank(text)) return std::nullopt;
  return text;
}

std::string compose_stable_system_prompt(const std::optional<std::string>& language_from,
                                         const std::optional<std::string>& language_to, bool local_adapter,
                                         const std::optional<std::vector<std::string>>& block_ids, bool policy_first) {
  std::vector<std::string> rendered;
  for (const std::string& id : order_stable_system_blocks(block_ids, policy_first)) {
    auto text = render_stable_system_block(id, language_from, language_to, local_adapter);
    if (!text) continue;
    std::string trimmed = core::trimmed_text(*text);
    // Texts that trim to nothing are skipped, so the join never produces runs of blank lines.
    if (!trimmed.empty()) rendered.push_back(std::move(trimmed));
  }
  return core::join_texts(rendered, "\n\n");
}

core::Json describe_prompt_shell(const std::vector<std::string>& shell_blocks,
                                 const std::vector<std::string>& turn_blocks, bool policy_first) {
  // The shell list goes through the same ordering as composition, so policy_first shows in the
  // descriptor; turn blocks are reported as given.
  return core::Json{{"shellBlocks", order_stable_system_blocks(shell_blocks, policy_first)},
                    {"shellRevision", kPromptShellRevision},
                    {"turnBlocks", turn_blocks}};
}

}  // namespace talmosk::consult_compile
