/*
 * Builds the system and user prompts of a fill round from templates under /fillPrompt. The base
 * prompt describes the entry, the naming of up to 60 other entries, and chapter excerpts. At
 * attempt 0 the base prompt is sent as it is. Later attempts append the previous round's blocked
 * issues and last patch as a repair request, and set a lower temperature. The prompt describes the
 * state's entry, not the request's.
 */
#include "world_pass/fill_prompt.hpp"

#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_pass/entry.hpp"
#include "world_pass/harness.hpp"
#include "world_pass/request_reading.hpp"
#include "world_pass/target_forms.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

constexpr std::size_t kNamingLineLimit = 60;
// Excerpt lengths apply per chapter: 2400 code points of the source text and 1800 of the draft.
constexpr std::size_t kSourceExcerptChars = 2400;
constexpr std::size_t kDraftExcerptChars = 1800;
// Reported as `temperature` only in a repair prompt's result; first prompts carry none.
constexpr double kRepairTemperature = 0.15;

std::string prompt_text(std::string_view key, std::string_view target_label) {
  // Every prompt text gets the target label substituted as targetLabel.
  return world_pass_template("/fillPrompt/" + std::string(key), {{"targetLabel", target_label}});
}


std::optional<std::string> format_entry_naming_line(const Json& entry) {
  const std::vector<std::string> sources = collect_entry_source_forms(entry);
  const std::vector<std::string> targets = collect_entry_target_forms(entry);
  // An entry without source or target forms gives no line. Example: source ["Kael"], targets
  // ["Kel", "Kell"], entry_type_of giving race and no confidence produce "- Kael => Kel / Kell
  // (race, inferred)".
  if (sources.empty() || targets.empty()) return std::nullopt;
  return "- " + sources.front() + " => " + core::join_texts(targets, " / ") + " (" + entry_type_of(entry) + ", " +
         core::string_at(entry, "confidence").value_or("inferred") + ")";
}

std::vector<std::string> collect_existing_naming_lines(const Json& world_entries, const Json& entry) {
  std::vector<std::string> lines;
  if (!world_entries.is_array()) return lines;
  for (const Json& other : world_entries) {
    // The cap is checked before each candidate, so there are at most 60 lines; skipped entries and
    // entries without a line do not count toward it.
    if (lines.size() == kNamingLineLimit) break;
    // The entry under fill is matched by id and left out of the existing naming.
    if (same_id_member(other, entry)) continue;
    if (auto line = format_entry_naming_line(other)) lines.push_back(std::move(*line));
  }
  return lines;
}

std::string format_chapter_excerpt_block(const Json& chapter) {
  const std::string source = core::string_at(chapter, "original").value_or("");
  const std::string draft = core::string_at(chapter, "translated").value_or("");
  std::vector<std::string> items{world_pass_template(
      "/fillPrompt/excerptHeading",
      {{"title", core::string_at(chapter, "title").value_or("")}, {"id", core::string_at(chapter, "id").value_or("")}})};
  const std::string_view source_excerpt = core::prefix_code_points(source, kSourceExcerptChars);
  const std::string_view draft_excerpt = core::prefix_code_points(draft, kDraftExcerptChars);
  if (!source_excerpt.empty()) items.push_back(std::string(world_pass_text("/fillPrompt/excerptSource")) + std::string(source_excerpt));
  if (!draft_excerpt.empty()) items.push_back(std::string(world_pass_text("/fillPrompt/excerptDraft")) + std::string(draft_excerpt));
  return core::join_texts(items, "\n");
}

std::string chapter_excerpts(const Json& chapters, const Json& entry) {
  if (!chapters.is_array()) return {};
  std::vector<const Json*> selected;
  for (const Json& chapter : chapters) {
    const auto original = core::string_at(chapter, "original");
    // A chapter is chosen when its source text contains one of the entry's source forms; a chapter
    // without an original string is never chosen here.
    if (original && text_contains_entry_source_form(*original, entry)) selected.push_back(&chapter);
  }
  // If no chapter mentions the entry, every chapter is used, each cut to the excerpt limits.
  if (selected.empty()) {
    for (const Json& chapter : chapters) selected.push_back(&chapter);
  }
  std::vector<std::string> blocks;
  for (const Json* chapter : selected) blocks.push_back(format_chapter_excerpt_block(*chapter));
  return core::join_texts(blocks, "\n\n");
}

std::vector<std::string> format_fill_issue_lines(const std::vector<const Json*>& issues) {
  std::vector<std::string> lines;
  for (const Json* issue : issues) {
    // Non-object issues are skipped; a missing code or message prints as empty.
    if (!issue->is_object()) continue;
    lines.push_back("- [" + core::string_at(*issue, "code").value_or("") + "] " +
                    core::string_at(*issue, "message").value_or(""));
  }
  return lines;
}

bool naming_only_repair(const std::vector<const Json*>& blocked) {
  // An empty list of blocked issues means a full repair, not a naming-only one.
  if (blocked.empty()) return false;
  for (const Json* issue : blocked) {
    const auto code = core::string_at(*issue, "code");
    // A single issue with any other code, such as a source-script leak, makes the repair full.
    if (code != "world.fill.missing_target_naming" && code != "world.fill.incomplete_patch") return false;
  }
  return true;
}

FillPromptTexts build_repair_prompt(const Json& state, const FillPromptTexts& base, std::int64_t attempt,
                                    const std::string& target_label) {
  // The issues come from the previous round's harness, so the repair lists what blocked the last
  // patch.
  const std::vector<const Json*> blocked = select_blocked_harness_issues(core::find_key_path(state, "/lastHarness/issues"));
  const bool naming_only = naming_only_repair(blocked);
  std::vector<std::string> system{base.system_prompt};
  if (naming_only) system.push_back(prompt_text("repairNamingOnly", target_label));
  // System order: the base text, the naming-only note if any, the numbered header, the patch
  // instruction, then the fix-only rule.
  system.push_back(world_pass_template("/fillPrompt/repairHeader", {{"attempt", std::to_string(attempt)}}));
  system.push_back(prompt_text(naming_only ? "repairPatchNamingOnly" : "repairPatchFull", target_label));
  system.push_back(prompt_text("repairFixOnly", target_label));
  // A missing lastPatch is shown as {"patch":{}}.
  const Json previous = {{"patch", member_or_empty_object(state, "lastPatch")}};
  std::string user = base.user_prompt;
  user += world_pass_text("/fillPrompt/repairIssuesLabel");
  user += core::join_texts(format_fill_issue_lines(blocked), "\n");
  user += world_pass_text("/fillPrompt/repairPreviousLabel");
  // The user prompt repeats the whole base prompt, then the issue lines and the previous patch as
  // compact JSON, with no separators beyond those in the label texts.
  user += core::to_compact_json(previous);
  return {core::join_texts(system, "\n"), std::move(user)};
}

}  // namespace

FillPromptTexts build_fill_base_prompt(const Json& request, const Json& entry, const WorldLocale& locale) {
  const std::string& label = locale.target_language_label;
  const std::string identity = world_bible::read_bible_entry_source_identity(entry);
  const std::string type = entry_type_of(entry);
  const std::string source_description = read_entry_source_description(entry);
  std::vector<std::string> source_forms = collect_entry_source_forms(entry);
  // Copied before the identity fallback, so the noise test sees only the entry's real source
  // forms.
  const std::vector<std::string> noisy_reference = source_forms;
  if (source_forms.empty()) source_forms.push_back(identity);
  const std::vector<std::string> target_forms = collect_entry_target_forms(entry);
  // True for clean target names with a blank target description and a non-blank source
  // description; the user prompt then lists those names through the userKeepForms template.
  const bool keep_forms = !target_forms.empty() && !target_forms_look_noisy(entry, noisy_reference, target_forms) &&
                          read_entry_target_description(entry).empty() && !core::is_blank(source_description);
  const Json* world_entries = core::find_key(request, "worldEntries");
  const std::vector<std::string> naming_lines =
      world_entries ? collect_existing_naming_lines(*world_entries, entry) : std::vector<std::string>{};
  const Json* chapters = core::find_key(request, "chapters");
  const std::string excerpts = chapters ? chapter_excerpts(*chapters, entry) : std::string();

  std::vector<std::string> system{prompt_text("systemRole", label), prompt_text("systemDerive", label),
                                  prompt_text("systemDrafts", label)};
  // The needs-forms texts appear in both prompts only when the entry has no target forms.
  if (target_forms.empty()) system.push_back(prompt_text("systemNeedsForms", label));
  for (const char* key : {"systemJsonOnly", "systemNoStrict", "systemShapeLabel", "systemShape"}) {
    system.push_back(prompt_text(key, label));
  }

  std::vector<std::string> user{
      world_pass_template("/fillPrompt/userEntity", {{"identity", identity}, {"type", type}}),
      std::string(world_pass_text("/fillPrompt/userSourceForms")) + core::join_texts(source_forms, ", ")};
  if (!source_description.empty()) {
    user.push_back(std::string(world_pass_text("/fillPrompt/userSourceDescription")) + source_description);
  }
  if (!naming_lines.empty()) user.push_back(prompt_text("userExistingNaming", label) + core::join_texts(naming_lines, "\n"));
  if (keep_forms) {
    user.push_back(world_pass_template("/fillPrompt/userKeepForms",
                                       {{"forms", core::join_texts(target_forms, " / ")}, {"targetLabel", label}}));
  }
  if (target_forms.empty()) user.push_back(prompt_text("userNeedsForms", label));
  // An empty item, which gives a blank line before the excerpts label.
  user.emplace_back();
  user.push_back(prompt_text("userExcerptsLabel", label));
  user.push_back(excerpts.empty() ? prompt_text("userNoExcerpts", label) : excerpts);
  return {core::join_texts(system, "\n"), core::join_texts(user, "\n")};
}

core::Result<Json> build_fill_pass_prompt(const Json& request) {
  const Json* state = core::find_key(request, "state");
  if (state == nullptr) return core::fail("Fill pass prompt missing state.");
  // A missing attempt counts as 0 and gives the first prompt.
  const std::int64_t attempt = non_negative_integer_at(*state, "attempt").value_or(0);
  const Json entry = member_or_empty_object(*state, "entry");
  const WorldLocale locale = resolve_world_locale(request);
  const FillPromptTexts base = build_fill_base_prompt(request, entry, locale);
  Json result = {{"ok", true}, {"promptVersion", kFillPromptVersion}};
  // Attempt 0 returns the base texts without a temperature.
  if (attempt == 0) {
    result["prompt"] = {{"systemPrompt", base.system_prompt}, {"userPrompt", base.user_prompt}};
    return result;
  }
  const FillPromptTexts repair = build_repair_prompt(*state, base, attempt, locale.target_language_label);
  result["prompt"] = {{"systemPrompt", repair.system_prompt}, {"userPrompt", repair.user_prompt}};
  result["temperature"] = kRepairTemperature;
  return result;
}

}  // namespace talmosk::world_pass
