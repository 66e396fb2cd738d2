/*
 * Works out which chapters a consult turn concerns and assembles the plan bundle.
 * attach_consult_context builds a catalogue of the read scope's chapters that have string ids. It
 * resolves chapter numbers (1-based catalogue positions) and quoted titles from the message, caps
 * the resulting command ids at eight, and puts them ahead of the ids the front end attached. The
 * merged ids then feed the turn hints, plan_consult_turn, the hints block and the user turn. All
 * of this is gathered into one JSON bundle.
 */
#include "consult_compile/attach.hpp"

#include <set>

#include "consult_compile/data.hpp"
#include "consult_compile/message_text.hpp"
#include "consult_compile/orchestration.hpp"
#include "consult_compile/templates.hpp"
#include "consult_compile/turn_plan.hpp"
#include "consult_compile/turn_user.hpp"
#include "core/regex.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"

namespace talmosk::consult_compile {
namespace {

using core::Json;

// One cap shared by the command ids, the merged ids and the hinted chapter ids.
constexpr std::size_t kAttachCap = 8;
// Added to the catalogue size to form the bound handed to parse_chapter_references. Numbers it
// returns beyond the catalogue are listed as unresolved.
constexpr std::uint64_t kRangeHeadroom = 1000;

// Views into the read scope's rows, which outlive the attach step: a long
// book's catalogue is walked without copying a string of it.
struct CatalogChapter {
  std::string_view id;
  std::string_view title;
};

// Chapters without a string id are skipped, so chapter numbers count only id-bearing chapters. A
// null scope gives an empty catalogue, which leaves every number unresolved.
std::vector<CatalogChapter> attach_catalog(const project_read_tools::ProjectReadScope* read_scope) {
  std::vector<CatalogChapter> catalog;
  if (read_scope == nullptr) return catalog;
  catalog.reserve(read_scope->chapters.size());
  for (const Json& chapter : read_scope->chapters) {
    const Json* id = core::find_key(chapter, "id");
    if (id == nullptr || !id->is_string()) continue;
    catalog.push_back({id->get_ref<const std::string&>(), text_member(chapter, "title")});
  }
  return catalog;
}

struct Resolution {
  std::vector<CatalogChapter> resolved;
  std::vector<std::string> unresolved;
  std::vector<std::string> ambiguous;
};

// Each quoted title is trimmed, lower-cased and matched as a substring of every lower-cased
// catalogue title. Exactly one hit resolves it. No hit, or a needle under two bytes, records the
// text as written as unresolved. Several hits add all their titles as ambiguous: "fall" against
// "The Fall" and "Nightfall" yields both.
void resolve_quoted_titles(std::string_view message, const std::vector<CatalogChapter>& catalog, Resolution& out) {
  for (const auto& match : consult_pattern("title attach").find_all(message)) {
    const std::string_view written = match.group(message, 1);
    const std::string needle = core::to_lower_full(core::trim_white_space(written));
    if (needle.size() < 2) {
      out.unresolved.emplace_back(written);
      continue;
    }
    std::vector<const CatalogChapter*> hits;
    for (const CatalogChapter& chapter : catalog) {
      if (core::to_lower_full(chapter.title).find(needle) != std::string::npos) hits.push_back(&chapter);
    }
    if (hits.size() == 1) {
      out.resolved.push_back(*hits.front());
    } else if (hits.empty()) {
      out.unresolved.emplace_back(written);
    } else {
      for (const CatalogChapter* hit : hits) out.ambiguous.emplace_back(hit->title);
    }
  }
}

// A target field wins unless the scope is multi_all or multi_other. Those two scopes pick their
// preloaded variant when scopePreflightActive is true. Single and any other scope get fixed lines.
std::string style_scope_hint_line(const Json& hints) {
  const auto scope = core::string_at(hints, "styleProposalScope");
  const auto field = core::string_at(hints, "styleProposalField");
  const bool preloaded = core::bool_at(hints, "scopePreflightActive") == true;
  if (field && scope != "multi_all" && scope != "multi_other") {
    return prompt_text("turnHints", "targetFieldHead") + *field + prompt_text("turnHints", "targetFieldTail");
  }
  if (scope == "multi_all") return prompt_text("turnHints", preloaded ? "multiAllPreloaded" : "multiAll");
  if (scope == "multi_other") return prompt_text("turnHints", preloaded ? "multiOtherPreloaded" : "multiOther");
  if (scope == "single") return prompt_text("turnHints", "single");
  return prompt_text("turnHints", "default");
}

// Lines are joined with LF. Suggested chapters replace the chapter-evidence request, which appears
// only when nothing is hinted and the template requires attach. The style scope line is always
// present. A local adapter adds a chapters nudge (both patterns matching, no hinted ids) and a
// style nudge for labels containing "Style Bible".
std::string turn_hints_block(const Json& hints, const std::optional<ConsultTemplate>& consult_template,
                             std::string_view user_message, bool local_adapter) {
  std::vector<std::string> lines;
  if (consult_template && !consult_template->label.empty()) {
    lines.push_back(prompt_text("turnHints", "template") + consult_template->label);
  }
  std::vector<std::string> hinted;
  for (const Json& id : array_member(hints, "chapterIds")) {
    if (id.is_string()) hinted.push_back(id.get<std::string>());
  }
  if (!hinted.empty()) {
    lines.push_back(prompt_text("turnHints", "suggestedChapters") + core::join_texts(hinted, ", "));
  } else if (consult_template && consult_template->requires_chapter_attach) {
    lines.push_back(prompt_text("turnHints", "needsChapterEvidence"));
  }
  if (core::string_at(hints, "styleApplyMode") == "replace") lines.push_back(prompt_text("turnHints", "replace"));
  lines.push_back(style_scope_hint_line(hints));
  if (local_adapter) {
    const std::string trimmed = core::trimmed_text(user_message);
    if (!trimmed.empty() && consult_pattern_matches("chapters word", trimmed) &&
        consult_pattern_matches("chapter evidence intent", trimmed) && hinted.empty()) {
      lines.push_back(prompt_text("turnHints", "localChapters"));
    }
    if (consult_template && consult_template->label.find("Style Bible") != std::string::npos) {
      lines.push_back(prompt_text("turnHints", "localStyle"));
    }
  }
  return core::join_texts(lines, "\n");
}

// The turn hints with `chapterIds` naming the turn's chapters: those the
// message names first, then the attached ones, then any other hinted id,
// at most eight. The page hints the chips it sends; a chapter the writer's
// words name must be hinted too (and first), or the model is pointed at a
// chip while the turn's text says another chapter.
std::optional<Json> hints_naming_turn_chapters(const std::optional<Json>& given, const std::vector<std::string>& final_ids) {
  // A non-object hints value passes through untouched. Example: final ids [c3] with hinted [c1,
  // c3] become chapterIds [c3, c1].
  if (given && !given->is_object()) return given;
  std::vector<std::string> ids = final_ids;
  if (given) {
    for (const Json& id : array_member(*given, "chapterIds")) {
      if (id.is_string()) ids.push_back(id.get<std::string>());
    }
  }
  ids = dedupe_non_blank(ids);
  // With no ids at all, the given hints come back as they were, including when there are none.
  if (ids.empty()) return given;
  if (ids.size() > kAttachCap) ids.resize(kAttachCap);
  Json hints = given.value_or(Json::object());
  hints["chapterIds"] = std::move(ids);
  return hints;
}

}  // namespace

std::vector<std::string> dedupe_non_blank(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const std::string& text : texts) {
    // Blank texts are dropped without being recorded, and a repeat is detected by insertion
    // failure in the seen set.
    if (core::is_blank(text) || !seen.insert(text).second) continue;
    kept.push_back(text);
  }
  return kept;
}

Json attach_consult_context(const ConsultAttachInput& input) {
  const auto consult_template =
      input.consult_template_id ? lookup_consult_template(*input.consult_template_id) : std::nullopt;
  const std::vector<CatalogChapter> catalog = attach_catalog(input.read_scope);

  Resolution resolution;
  // With 40 catalogued chapters, 3 resolves to catalog[2] and 45 lands in unresolvedTokens as
  // "45".
  for (std::uint64_t n : parse_chapter_references(input.user_message, catalog.size() + kRangeHeadroom)) {
    if (n >= 1 && n <= catalog.size()) {
      resolution.resolved.push_back(catalog[n - 1]);
    } else {
      resolution.unresolved.push_back(std::to_string(n));
    }
  }
  resolve_quoted_titles(input.user_message, catalog, resolution);

  std::vector<std::string> resolved_ids;
  for (const CatalogChapter& chapter : resolution.resolved) resolved_ids.emplace_back(chapter.id);
  std::vector<std::string> command_ids = dedupe_non_blank(resolved_ids);
  // Counted before the cap, so truncated can report command ids lost to it.
  const std::size_t distinct_commands = command_ids.size();
  if (command_ids.size() > kAttachCap) command_ids.resize(kAttachCap);

  std::vector<std::string> titles;
  // Titles follow command_ids in order. When one id was resolved more than once, the title of its
  // last resolution is kept.
  for (const std::string& id : command_ids) {
    std::string title;
    for (const CatalogChapter& chapter : resolution.resolved) {
      if (chapter.id == id) title = chapter.title;
    }
    titles.push_back(std::move(title));
  }

  const std::vector<std::string> given = input.context_chapter_ids.value_or(std::vector<std::string>{});
  std::vector<std::string> combined = command_ids;
  // Command ids come first. With five command ids and six new given ids, all five survive and only
  // the first three given ones do.
  combined.insert(combined.end(), given.begin(), given.end());
  std::vector<std::string> final_ids = dedupe_non_blank(combined);
  if (final_ids.size() > kAttachCap) final_ids.resize(kAttachCap);
  // Continuing that example: final keeps 8, distinct_given holds 11, so truncated is true. It is
  // also true when the command ids alone exceeded eight.
  std::set<std::string> distinct_given(given.begin(), given.end());
  distinct_given.insert(final_ids.begin(), final_ids.end());
  const bool truncated = distinct_commands > kAttachCap || distinct_given.size() > kAttachCap;

  // manualCount counts the given ids before deduplication, while commandCount counts them after
  // the cap.
  Json attach_resolution{{"manualCount", given.size()},
                         {"commandCount", command_ids.size()},
                         {"resolvedTitles", titles},
                         {"unresolvedTokens", resolution.unresolved},
                         {"ambiguousTitles", dedupe_non_blank(resolution.ambiguous)},
                         {"truncated", truncated},
                         {"filesSource", "ipc"}};

  const ConsultOrchestrationResult orchestration = resolve_consult_context_window(input.settings);
  // The merged ids are written into the hints before planning, so the planner sees the chapters
  // the message names first.
  const std::optional<Json> turn_hints = hints_naming_turn_chapters(input.consult_turn_hints, final_ids);
  ConsultTurnPlanResult planned = plan_consult_turn(
      {input.user_message, input.consult_template_id, turn_hints ? &*turn_hints : nullptr,
       input.thread_history ? &*input.thread_history : nullptr, final_ids, input.read_scope,
       orchestration.context_window_tokens, orchestration.local_adapter, command_ids});

  // Both the hints block and the user turn use the planner's returned hints rather than the
  // incoming ones.
  const std::string hints_block =
      turn_hints_block(planned.turn_hints, consult_template, input.user_message, orchestration.local_adapter);
  const TurnUserMessage user_turn = build_turn_user_message(
      input.user_message, input.consult_template_id, titles, planned.turn_hints.is_object() ? &planned.turn_hints : nullptr);

  Json bundle{{"ok", true},
              {"attachResolution", std::move(attach_resolution)},
              {"contextChapterIds", final_ids},
              {"turnPlan", std::move(planned.plan)},
              {"consultTurnHintsForTurn", std::move(planned.turn_hints)},
              {"consultTurnHintsBlock", hints_block},
              {"userMessageForModel", user_turn.text},
              {"userTurnBlocks", user_turn.blocks},
              {"consultOrchestration", orchestration.orchestration},
              {"contextWindowTokens", orchestration.context_window_tokens},
              {"localAdapter", orchestration.local_adapter}};
  // Present only when the template id resolves to a known template.
  if (consult_template) {
    bundle["consultTemplate"] = Json{{"label", consult_template->label},
                                     {"requiresChapterAttach", consult_template->requires_chapter_attach}};
  }
  return bundle;
}

}  // namespace talmosk::consult_compile
