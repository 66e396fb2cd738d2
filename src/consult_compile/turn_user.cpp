/*
 * Builds the user turn of a consult. It starts from the message with its header lines stripped and
 * puts the template's prompt in front, unless the body already begins with it. It then appends the
 * scope notes and the strict-JSON suffix when the text does not already contain them, and puts an
 * attached-titles line ahead of everything. Each addition records its block id in the order it was
 * applied. The scope notes are put together from prompt_text pieces chosen by the template id, the
 * hints and the body.
 */
#include "consult_compile/turn_user.hpp"

#include "chat_harness/output_specs.hpp"
#include "chat_harness/proposal_notes.hpp"
#include "consult_compile/data.hpp"
#include "consult_compile/message_text.hpp"
#include "consult_compile/style_scope.hpp"
#include "consult_compile/templates.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"

namespace talmosk::consult_compile {
namespace {

using core::Json;

// An empty side is dropped so that no stray blank line appears; two empty sides give empty text.
std::string join_blank_line(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "\n\n" + second;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Missing hints, or a value other than true, give false.
bool hint_is_true(const Json* hints, std::string_view key) {
  return hints != nullptr && core::bool_at(*hints, key) == true;
}

std::optional<std::string> hint_text(const Json* hints, std::string_view key) {
  return hints != nullptr ? core::string_at(*hints, key) : std::nullopt;
}

std::string style_section_listing() {
  std::vector<std::string> items;
  for (const StyleSectionLabel& section : style_section_catalogue()) {
    items.push_back(section.key + " (" + section.label + ")");
  }
  return core::join_texts(items, ", ");
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Three sentences joined by spaces: the routing sentence names world_patch for world.patch_entries
// and world otherwise, then the preflight variant, then the patch or proposal note.
std::string world_scope_notes(const std::string& template_id, bool preflight) {
  const bool patch = template_id == "world.patch_entries";
  std::vector<std::string> sentences{
      prompt_text("worldNotes", "routingHead") + (patch ? "world_patch" : "world") + prompt_text("worldNotes", "routingTail"),
      prompt_text("worldNotes", preflight ? "withPreflight" : "withoutPreflight"),
      prompt_text("worldNotes", patch ? "patchEntries" : "proposal")};
  return core::join_texts(sentences, " ");
}

// The order of precedence is MultiAll, then MultiOther, then a section key detected in the body
// (whatever the scope), then Single without a key, and last the generic text. MultiAll fills
// {sections} with every catalogue section as "key (label)".
std::string style_scope_sentence(std::optional<StyleProposalScope> scope, bool preflight, std::string_view body) {
  if (scope == StyleProposalScope::MultiAll) {
    return replace_all(prompt_text("styleNotes", preflight ? "multiAllPreflight" : "multiAll"), "{sections}",
                       style_section_listing());
  }
  if (scope == StyleProposalScope::MultiOther) {
    return preflight ? prompt_text("styleNotes", "multiOtherPreflight") : prompt_text("styleNotes", "multiOther", " ");
  }
  if (auto key = detect_style_section_key(body)) {
    return replace_all(replace_all(prompt_text("styleNotes", "singleFound"), "{label}",
                                   chat_harness::style_section_label(*key)),
                       "{key}", *key);
  }
  if (scope == StyleProposalScope::Single) {
    return prompt_text("styleNotes", "singleNotFound") + prompt_text("styleNotes", "noDefaultDialogue");
  }
  return core::join_texts({prompt_text("styleNotes", "noneHead"),
                           prompt_text("styleNotes", preflight ? "noneWithPreflight" : "noneWithoutPreflight"),
                           prompt_text("styleNotes", "noneBatch"), prompt_text("styleNotes", "noDefaultDialogue")},
                          " ");
}

// A target field applies only to scopes other than MultiOther and MultiAll. The styleProposalField
// hint comes first, then a key detected in the body.
std::string style_scope_notes(const Json* hints, bool preflight, std::string_view body) {
  const auto scope = hinted_or_classified_scope(hints, body);
  std::optional<std::string> field;
  if (scope != StyleProposalScope::MultiOther && scope != StyleProposalScope::MultiAll) {
    field = hint_text(hints, "styleProposalField");
    if (!field) field = detect_style_section_key(body);
  }
  std::vector<std::string> sentences{prompt_text("styleNotes", "head"),
                                     prompt_text("styleNotes", preflight ? "withPreflight" : "withoutPreflight"),
                                     prompt_text("styleNotes", "noDefaultDialogue")};
  if (field) {
    sentences.push_back(
        replace_all(prompt_text("styleNotes", preflight ? "targetFieldPreflight" : "targetField"), "{field}", *field));
  }
  // The replace note is added only when styleApplyMode is exactly "replace".
  if (hint_text(hints, "styleApplyMode") == "replace") sentences.push_back(prompt_text("styleNotes", "replace"));
  sentences.push_back(style_scope_sentence(scope, preflight, body));
  return core::join_texts(sentences, " ");
}

}  // namespace

// Without a template id there are no notes. Preflight wording applies only when
// scopePreflightActive is true in the hints.
std::string build_turn_user_scope_notes(const std::optional<std::string>& template_id, const Json* hints_for_turn,
                                        std::string_view body) {
  if (!template_id) return {};
  const bool preflight = hint_is_true(hints_for_turn, "scopePreflightActive");
  if (*template_id == "world.proposal" || *template_id == "world.patch_entries") {
    return world_scope_notes(*template_id, preflight);
  }
  if (*template_id == "style.proposal") return style_scope_notes(hints_for_turn, preflight, body);
  return {};
}

std::optional<std::string> strict_proposal_suffix(const std::optional<std::string>& template_id) {
  if (!template_id) return std::nullopt;
  const std::string trimmed = core::trimmed_text(*template_id);
  // A blank id, or one whose spec is not strict, gets no suffix.
  if (trimmed.empty() || !chat_harness::find_consult_output_spec(trimmed).strict_proposal_json) return std::nullopt;
  std::vector<std::string> lines{top_prompt_text("strictSuffixHead")};
  if (auto further = optional_prompt_text("strictSuffixLines", *template_id)) lines.push_back(std::move(*further));
  return core::join_texts(lines, "\n");
}

TurnUserMessage build_turn_user_message(std::string_view user_message, const std::optional<std::string>& template_id,
                                        const std::vector<std::string>& attached_titles, const Json* hints_for_turn) {
  TurnUserMessage result;
  // The notes and the template check use the stripped body, not the raw message.
  const std::string body = strip_consult_message(user_message);
  std::string working = body;

  const auto consult_template = template_id ? lookup_consult_template(*template_id) : std::nullopt;
  if (consult_template) {
    std::string template_text = core::trimmed_text(consult_template->prompt);
    const std::string instruction = top_prompt_text("readToolInstruction");
    // The read-tool instruction is appended at most once, and only for templates that require a
    // chapter attach.
    if (consult_template->requires_chapter_attach && !contains(template_text, instruction)) {
      template_text += " " + instruction;
    }
    const std::string trimmed_body = core::trimmed_text(body);
    // The template is left out when the trimmed body already starts with the trimmed template
    // text, as in a resent message that still carries the prompt. An empty body never counts as
    // starting with it.
    const bool already_there = !trimmed_body.empty() && trimmed_body.starts_with(core::trimmed_text(template_text));
    if (!template_text.empty() && !already_there) {
      working = join_blank_line(template_text, body);
      result.blocks.emplace_back("template_block");
    }
  }

  const std::string notes = build_turn_user_scope_notes(template_id, hints_for_turn, body);
  // The containment checks here and for the suffix keep a resent message from collecting the same
  // notes twice.
  if (!notes.empty() && !contains(working, notes)) {
    working = join_blank_line(working, notes);
    result.blocks.emplace_back("nl_routing_suffix");
  }

  if (const auto suffix = strict_proposal_suffix(template_id); suffix && !contains(working, *suffix)) {
    working = join_blank_line(working, *suffix);
    result.blocks.emplace_back("strict_proposal_suffix");
  }

  std::vector<std::string> titles;
  // Blank titles are dropped. The attached line is placed before everything, including the
  // template block, but its id is recorded last.
  for (const std::string& title : attached_titles) {
    if (!core::is_blank(title)) titles.push_back(title);
  }
  if (!titles.empty()) {
    working = join_blank_line("[Attached: " + core::join_texts(titles, ", ") + "]", working);
    result.blocks.emplace_back("attach_preamble");
  }
  result.text = std::move(working);
  return result;
}

}  // namespace talmosk::consult_compile
