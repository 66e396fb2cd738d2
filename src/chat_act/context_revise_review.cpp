/*
 * Gathers the project's language pair, characters and glossary together with the three chapter
 * texts into one review input document, then hands that document to the harness's context revision
 * review. The pass reads only the input document, so it can also run on an input built elsewhere.
 * It reads each value back out with the same defaults used when the input was built, so the two
 * agree on a project.json without languages.
 */
#include "chat_act/context_revise_review.hpp"

#include <optional>
#include <span>
#include <string>

#include "chat_act/document_values.hpp"
#include "production_harness/context_revise.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::chat_act {

using core::Json;

namespace {

// The fallback is used when the key is absent or its value is not a string.
std::string string_or(const Json& object, std::string_view key, std::string_view fallback) {
  return core::string_at(object, key).value_or(std::string(fallback));
}

// A missing or non-array value gives an empty span, not an error. The span views the object's own
// array, so it is valid only while `object` lives unchanged.
std::span<const Json> array_elements(const Json& object, std::string_view key) {
  const Json* value = core::find_key(object, key);
  if (value == nullptr || !value->is_array()) return {};
  return value->get_ref<const Json::array_t&>();
}

}  // namespace

core::Result<Json> run_context_revise_review(const Json& settings, std::string_view project_path,
                                             std::string_view project_id, std::string_view chapter_id,
                                             std::uint64_t chapter_number, std::string_view source_text,
                                             std::string_view draft_text, std::string_view suggested_text) {
  // The three reads stop at the first failure, in this order, so a missing project.json is
  // reported even when the other files are missing too.
  auto project = project_host::read_project_json_file(project_path, "project.json");
  if (!project) return core::fail(project.error());
  auto characters = project_host::read_project_json_file(project_path, "characters.json");
  if (!characters) return core::fail(characters.error());
  auto terms = project_host::read_project_json_file(project_path, "terms.json");
  if (!terms) return core::fail(terms.error());
  // Of these keys the harness pass reads back only the languages, style, the three texts,
  // characters, glossary and chapter number; customStyle is always empty, and the ids, path and
  // settings are not read by the pass.
  const Json input = {
      {"settings", settings},
      {"style", string_or(settings, "style", "natural")},
      {"customStyle", ""},
      {"languageFrom", string_or(*project, "language_from", "English")},
      {"languageTo", string_or(*project, "language_to", "Burmese")},
      {"sourceText", source_text},
      {"draftText", draft_text},
      {"suggestedText", suggested_text},
      {"characters", std::move(*characters)},
      {"glossary", std::move(*terms)},
      {"chapterNumber", chapter_number},
      {"projectPath", project_path},
      {"projectId", project_id},
      {"chapterId", chapter_id},
  };
  return run_context_revise_harness_pass(input);
}

Json run_context_revise_harness_pass(const Json& input) {
  // A negative or non-integer chapterNumber becomes no chapter number rather than an error.
  return production_harness::review_context_revision(
      string_or(input, "languageFrom", "English"), string_or(input, "languageTo", "Burmese"),
      string_or(input, "style", "natural"), string_or(input, "sourceText", ""), string_or(input, "draftText", ""),
      string_or(input, "suggestedText", ""), array_elements(input, "characters"), array_elements(input, "glossary"),
      non_negative_integer(core::find_key(input, "chapterNumber")));
}

}  // namespace talmosk::chat_act
