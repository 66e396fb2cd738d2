/*
 * Assembles the two prompt texts of a chapter's world extraction, plus the style guidance that
 * goes into the system prompt. build_world_extraction_prompt strings together fixed lines from the
 * world-pass text tables, the names already in the request's World Bible and, when given, the
 * guidance text. build_extraction_style_guidance either takes the request's own guidance or builds
 * it section by section from a Style Bible. clean_style_guidance_text drops any text that still
 * holds a template hint. The caller passes the guidance text in, so the two builders do not call
 * each other.
 */
#include "world_pass/extraction_prompt.hpp"

#include <vector>

#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_read_tools/prompt_templates.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

constexpr std::size_t kExistingNameLimit = 40;

void append_list(std::vector<std::string>& lines, std::string_view pointer) {
  const std::vector<std::string>& list = world_pass_list(pointer);
  lines.insert(lines.end(), list.begin(), list.end());
}

// The "- name" lines of the first 40 named entries of the request's World
// Bible, or "(none yet)".
std::string existing_names(const Json& request) {
  const Json* entries = core::find_key_path(request, "/worldBible/entries");
  std::vector<std::string> lines;
  if (entries != nullptr && entries->is_array()) {
    for (const Json& entry : *entries) {
      // The limit is checked before an entry is read and counts only pushed lines, so entries
      // without a source identity use up none of the 40.
      if (lines.size() == kExistingNameLimit) break;
      const std::string name = world_bible::read_bible_entry_source_identity(entry);
      if (!name.empty()) lines.push_back(world_pass_template("/extractPrompt/nameLine", {{"name", name}}));
    }
  }
  if (lines.empty()) return std::string(world_pass_text("/extractPrompt/noNames"));
  return core::join_texts(lines, "\n");
}

std::string chapter_text(const Json& request) {
  std::string text = core::trimmed_string_at(request, "sourceText");
  const std::string draft = core::trimmed_string_at(request, "translatedText");
  // The separator and draft are added only when the trimmed draft is non-empty, so a null or blank
  // translatedText leaves the source text alone.
  if (!draft.empty()) {
    text += world_pass_text("/extractPrompt/draftSeparator");
    text += draft;
  }
  return text;
}

// One section of the style guidance, or an empty text. Template lines never
// count; `kind` says how the rest is read: "text" (as written), "cleanedText"
// or "cleanedList" (items without editing hints, one a line).
std::string style_section(const Json& bible, const std::string& member, const std::string& label,
                          const std::string& kind) {
  const Json* value = core::find_key(bible, member);
  if (value == nullptr) return {};
  std::string body;
  // A value of the wrong type for its kind, such as an array for "text" or a string for
  // "cleanedList", gives no section rather than an error.
  if (kind == "cleanedList") {
    if (!value->is_array()) return {};
    std::vector<std::string> items;
    for (const Json& item : *value) {
      if (!item.is_string()) continue;
      std::string cleaned =
          clean_style_guidance_text(project_read_tools::writer_text_for_prompt(item.get_ref<const std::string&>()));
      // Items that clean to nothing are dropped, so a list made only of template lines gives no
      // section.
      if (!cleaned.empty()) items.push_back(std::move(cleaned));
    }
    body = core::join_texts(items, "\n");
  } else if (value->is_string()) {
    const std::string text = project_read_tools::writer_text_for_prompt(value->get_ref<const std::string&>());
    body = kind == "cleanedText" ? clean_style_guidance_text(text) : text;
  }
  if (body.empty()) return {};
  // The label, a colon and a line break come before the body: label "Tone" with body "calm" gives
  // two lines, "Tone:" and "calm".
  return label + ":\n" + body;
}

}  // namespace

ExtractionPromptTexts build_world_extraction_prompt(const Json& request, const WorldLocale& locale,
                                                    std::string_view style_guidance) {
  std::vector<std::string> system;
  append_list(system, "/extractPrompt/systemHead");
  system.push_back(existing_names(request));
  // Each identity line gets the locale's source and target language labels filled in.
  for (const std::string& line : world_pass_list("/extractPrompt/systemIdentity")) {
    system.push_back(fill_text_template(
        line, {{"sourceLabel", locale.source_language_label}, {"targetLabel", locale.target_language_label}}));
  }
  const std::string_view guidance = core::trim_white_space(style_guidance);
  // Guidance that is blank after trimming adds neither the guidance heading lines nor an empty
  // line.
  if (!guidance.empty()) {
    append_list(system, "/extractPrompt/systemGuidance");
    system.emplace_back(guidance);
  }
  append_list(system, "/extractPrompt/systemTail");

  const std::string project_id = core::string_at(request, "projectId")
                                     .value_or(std::string(world_pass_text("/extractPrompt/defaultProjectId")));
  std::string user = world_pass_template("/extractPrompt/user",
                                         {{"projectId", project_id},
                                          {"chapterTitle", core::string_at(request, "chapterTitle").value_or("")},
                                          {"chapterId", core::string_at(request, "chapterId").value_or("")},
                                          {"chapterText", chapter_text(request)}});
  // System lines are joined with single line breaks; the user prompt is one filled template.
  return {core::join_texts(system, "\n"), std::move(user)};
}

std::string build_extraction_style_guidance(const Json& request) {
  const std::string given = core::trimmed_string_at(request, "styleGuidance");
  if (!given.empty()) return given;
  Json bible;
  const std::string project_path = core::trimmed_string_at(request, "projectPath");
  // Once projectPath is non-blank, the project's file decides: a failed read gives empty guidance,
  // and the request's styleBible is not consulted.
  if (!project_path.empty()) {
    auto read = project_host::read_project_json_file(project_path, "style-bible.json");
    if (!read) return {};
    bible = std::move(*read);
  } else if (const Json* given_bible = core::find_key(request, "styleBible")) {
    bible = *given_bible;
  } else {
    return {};
  }
  if (!bible.is_object()) return {};
  std::vector<std::string> sections;
  // Each table row is a [member, label, kind] triple read by position, and the sections keep the
  // table's order.
  for (const Json& row : world_pass_value("/styleGuidance/sections")) {
    std::string section =
        style_section(bible, row[0].get<std::string>(), row[1].get<std::string>(), row[2].get<std::string>());
    if (!section.empty()) sections.push_back(std::move(section));
  }
  return core::join_texts(sections, "\n\n");
}

std::string clean_style_guidance_text(std::string_view text) {
  std::string trimmed = core::trimmed_text(text);
  for (const std::string& hint : world_pass_list("/styleGuidance/editingHints")) {
    // One hint anywhere empties the whole text; the hint is not cut out.
    if (trimmed.find(hint) != std::string::npos) return {};
  }
  return trimmed;
}

}  // namespace talmosk::world_pass
