/*
 * Serves the chat worker's catalogue listings: consult templates with their categories, a
 * searchable skill list, and a searchable list of a project's chapters, style-bible sections and
 * world-bible entries. The skill catalogue is an embedded, Brotli-compressed JSON file that
 * skill_catalog_document decompresses, parses and reads through the field tables once, calling
 * stop_on_bad_data when any step fails. Skill and file listings are built in full first, then
 * handed to capped_catalog, which filters them by the payload's query and cuts them at its limit.
 * File entries are read from the project's files on every call.
 */
#include "chat/catalogues.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "chapters/chapter_storage_params.hpp"
#include "chat_harness/data.hpp"
#include "chat_harness/proposal_notes.hpp"
#include "consult_compile/templates.hpp"
#include "core/brotli.hpp"
#include "core/embedded_assets.hpp"
#include "core/record_reader.hpp"
#include "core/unicode.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_read_tools/read_tool_tables.hpp"

namespace talmosk::core {
// Generated from src/chat/data by the build's file-table embedder.
const AssetTable& chat_data_files();
}  // namespace talmosk::core

namespace talmosk::chat {

// Each reads one catalogue row through its field table below, with every field required.
core::Result<void> read_member(TemplateCategoryRow& out, const core::Json& value);
core::Result<void> read_member(ConsultSkillRow& out, const core::Json& value);
core::Result<void> read_member(ActionSkillRow& out, const core::Json& value);

namespace {

using core::Presence;

// Keys are the catalogue's JSON names: a row's template id is read from 'template'.
constexpr std::array<core::Field<TemplateCategoryRow>, 2> kTemplateCategoryFields{{
    core::field<&TemplateCategoryRow::template_id>("template", Presence::Required),
    core::field<&TemplateCategoryRow::category>("category", Presence::Required),
}};

constexpr std::array<core::Field<ConsultSkillRow>, 4> kConsultSkillFields{{
    core::field<&ConsultSkillRow::template_id>("template", Presence::Required),
    core::field<&ConsultSkillRow::slug>("slug", Presence::Required),
    core::field<&ConsultSkillRow::category>("category", Presence::Required),
    core::field<&ConsultSkillRow::description>("description", Presence::Required),
}};

constexpr std::array<core::Field<ActionSkillRow>, 5> kActionSkillFields{{
    core::field<&ActionSkillRow::action_tool>("actionTool", Presence::Required),
    core::field<&ActionSkillRow::slug>("slug", Presence::Required),
    core::field<&ActionSkillRow::label>("label", Presence::Required),
    core::field<&ActionSkillRow::category>("category", Presence::Required),
    core::field<&ActionSkillRow::description>("description", Presence::Required),
}};

constexpr std::array<core::Field<SkillCatalogDocument>, 4> kSkillCatalogFields{{
    core::field<&SkillCatalogDocument::categories>("categories", Presence::Required),
    core::field<&SkillCatalogDocument::template_categories>("templateCategories", Presence::Required),
    core::field<&SkillCatalogDocument::consult_skills>("consultSkills", Presence::Required),
    core::field<&SkillCatalogDocument::action_skills>("actionSkills", Presence::Required),
}};

// Compared exactly with each embedded asset's path, leading slash included.
constexpr std::string_view kSkillCatalogFile = "/skill-catalog.json";

std::string skill_catalog_text() {
  for (const core::EmbeddedAsset& asset : core::chat_data_files().files) {
    if (asset.path != kSkillCatalogFile) continue;
    auto text = core::brotli_decompress(asset.brotli, asset.size);
    if (!text) chat_harness::stop_on_bad_data("chat data file skill-catalog.json", text.error());
    return std::move(*text);
  }
  chat_harness::stop_on_bad_data("chat data file skill-catalog.json", "not embedded");
}

}  // namespace

core::Result<void> read_member(TemplateCategoryRow& out, const core::Json& value) {
  return core::read_record_into(out, value, "TemplateCategoryRow", kTemplateCategoryFields);
}

core::Result<void> read_member(ConsultSkillRow& out, const core::Json& value) {
  return core::read_record_into(out, value, "ConsultSkillRow", kConsultSkillFields);
}

core::Result<void> read_member(ActionSkillRow& out, const core::Json& value) {
  return core::read_record_into(out, value, "ActionSkillRow", kActionSkillFields);
}

const SkillCatalogDocument& skill_catalog_document() {
  // Built on the first call only, with the language's guarantee that concurrent first callers wait
  // for one initialization; every later call returns the same document.
  static const SkillCatalogDocument document = [] {
    constexpr std::string_view kStop = "skill-catalog.json must parse";
    auto parsed = core::parse_json(skill_catalog_text());
    if (!parsed) chat_harness::stop_on_bad_data(kStop, parsed.error());
    auto read = core::read_record<SkillCatalogDocument>(*parsed, "SkillCatalogDocument", kSkillCatalogFields);
    if (!read) chat_harness::stop_on_bad_data(kStop, read.error());
    return std::move(*read);
  }();
  return document;
}

}  // namespace talmosk::chat

namespace talmosk::chat::worker {
namespace {

using backend_worker::MethodCall;
using core::Json;

constexpr std::size_t kCatalogDetailCharacters = 80;

// How many entries a listing keeps: all for a missing, null, negative or
// non-integer limit.
std::size_t catalog_entry_cap(const Json& payload) {
  // A limit of 5 keeps five entries; a limit of 0 keeps none.
  const Json* limit = core::find_key(payload, "limit");
  const auto value = limit != nullptr ? core::as_i64(*limit) : std::nullopt;
  if (!value || *value < 0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(*value);
}

// The payload's `query` lower-cased, or nothing when it is missing or blank.
std::optional<std::string> catalog_query(const Json& payload) {
  const auto query = core::string_at(payload, "query");
  if (!query || core::is_blank(*query)) return std::nullopt;
  // Lower-cased the same way as each entry's text in capped_catalog, so both sides compare alike.
  return core::to_lower_full(core::trim_white_space(*query));
}

// Keeps the trimmed first line cut to kCatalogDetailCharacters code points, adding '…' when it was
// cut or when more lines followed: 'Cold winters.\nNo coast.' gives 'Cold winters.…'.
std::string catalog_detail_text(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  const bool more_lines = trimmed.find('\n') != std::string_view::npos;
  const std::string_view first_line = core::trim_white_space(trimmed.substr(0, trimmed.find('\n')));
  const std::string_view cut = core::prefix_code_points(first_line, kCatalogDetailCharacters);
  return cut.size() < first_line.size() || more_lines ? std::string(cut) + "…" : std::string(cut);
}

// The catalogue's mapping wins; otherwise the id up to its first '.' or '-' is the category, so
// 'plot.outline' gives 'plot', and an id with neither is its own category.
std::string template_category(std::string_view template_id) {
  for (const TemplateCategoryRow& row : skill_catalog_document().template_categories) {
    if (row.template_id == template_id) return row.category;
  }
  return std::string(template_id.substr(0, template_id.find_first_of(".-")));
}

// A category missing from the catalogue's order ranks as the list's length, which places it after
// every listed one.
std::size_t category_rank(std::string_view category) {
  const auto& order = skill_catalog_document().categories;
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), category) - order.begin());
}

std::vector<Json> all_skill_entries() {
  const SkillCatalogDocument& document = skill_catalog_document();
  std::vector<Json> entries;
  for (const ConsultSkillRow& skill : document.consult_skills) {
    const auto found = consult_compile::lookup_consult_template(skill.template_id);
    if (!found) continue;  // a skill is offered only for a template the compiler knows
    entries.push_back(Json{{"id", "consult:" + skill.slug},
                           {"slug", skill.slug},
                           {"label", found->label},
                           {"description", skill.description},
                           {"category", skill.category},
                           {"kind", "consult"},
                           {"consultTemplateId", skill.template_id},
                           {"actionTool", nullptr}});
  }
  for (const ActionSkillRow& skill : document.action_skills) {
    entries.push_back(Json{{"id", "action:" + skill.slug},
                           {"slug", skill.slug},
                           {"label", skill.label},
                           {"description", skill.description},
                           {"category", skill.category},
                           {"kind", "action"},
                           {"consultTemplateId", nullptr},
                           {"actionTool", skill.action_tool}});
  }
  // Stable, so within one category consult skills stay ahead of action skills, each in catalogue
  // order.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return category_rank(a.at("category").get_ref<const std::string&>()) <
           category_rank(b.at("category").get_ref<const std::string&>());
  });
  return entries;
}

// Keeps the entries whose texts match the query, up to the cap.
Json capped_catalog(std::vector<Json> entries, const Json& payload, std::initializer_list<std::string_view> keys) {
  // Filtering comes before the cap, and the cap counts kept entries and is checked before each
  // one: a limit of 3 gives the first three matches in order, and a limit of 0 gives none.
  const auto query = catalog_query(payload);
  const std::size_t cap = catalog_entry_cap(payload);
  Json kept = Json::array();
  for (Json& entry : entries) {
    if (kept.size() >= cap) break;
    // No query matches everything; otherwise the entry matches when string_at reads any listed key
    // as text containing the query once lower-cased.
    bool matches = !query;
    for (const std::string_view key : keys) {
      if (matches) break;
      const auto text = core::string_at(entry, key);
      matches = text && core::to_lower_full(*text).find(*query) != std::string::npos;
    }
    if (matches) kept.push_back(std::move(entry));
  }
  return Json{{"entries", std::move(kept)}};
}

Json file_catalog_entry(std::string id, std::string_view group, std::string label, std::string detail,
                        Json chapter_id, bool disabled) {
  return Json{{"id", std::move(id)},         {"group", group},           {"label", std::move(label)},
              {"detail", std::move(detail)}, {"chapterId", std::move(chapter_id)}, {"disabled", disabled}};
}

// A true flag decides alone; otherwise the text field must hold more than white space, and a row
// with neither counts as having no text.
bool chapter_text_present(const Json& row, std::string_view flag, std::string_view text) {
  if (core::bool_at(row, flag).value_or(false)) return true;
  return !core::is_blank(core::string_at(row, text).value_or(""));
}

void add_chapter_entries(std::vector<Json>& entries, std::string_view project_path) {
  // A failed load or a non-array result adds no chapter entries and no error.
  auto rows = project_host::load_chapters_catalog(project_path);
  if (!rows || !rows->is_array()) return;
  for (std::size_t index = 0; index < rows->size(); ++index) {
    const Json& row = (*rows)[index];
    const auto id = core::string_at(row, "id");
    // Rows without a string id are skipped but still counted by index, so a chapter's number is
    // its position among all rows: the third row is 'Chapter 3' even when the first row has no id.
    if (!id) continue;
    const std::string number = "Chapter " + std::to_string(index + 1);
    const std::string title(core::trim_white_space(core::string_at(row, "title").value_or("")));
    const bool source = chapter_text_present(row, "hasSource", "original");
    const bool translated = chapter_text_present(row, "hasTranslated", "translated");
    // Translated text wins over source; a row with neither reads 'empty' and its entry is
    // disabled, as in 'Chapter 3 · empty'.
    const std::string_view state = translated ? "translated" : source ? "not translated yet" : "empty";
    entries.push_back(file_catalog_entry("chapter:" + *id, "chapter", title.empty() ? number : title,
                                         number + " · " + std::string(state), *id, !source && !translated));
  }
}

// The first usable item of a style rule list: a non-blank rule, or a gold
// sample's label; and how many there are.
std::pair<std::string, std::size_t> style_list_summary(const Json& items) {
  // A string item is its own text, an object's non-blank label replaces its text, and blank items
  // are neither counted nor taken as first: ['', 'Short lines', {label: 'Gold 1'}] gives ('Short
  // lines', 2).
  std::string first;
  std::size_t count = 0;
  for (const Json& item : items) {
    std::string text = item.is_string() ? item.get<std::string>() : core::string_at(item, "text").value_or("");
    if (item.is_object() && !core::is_blank(core::string_at(item, "label").value_or(""))) {
      text = core::string_at(item, "label").value_or("");
    }
    if (core::is_blank(text)) continue;
    if (count++ == 0) first = std::move(text);
  }
  return {first, count};
}

void add_style_entries(std::vector<Json>& entries, std::string_view project_path) {
  // When the file cannot be read, no style entries are added.
  auto stored = project_host::read_project_json_file(project_path, "style-bible.json");
  if (!stored) return;
  const Json& bible = *stored;  // only what the project's own file fills
  for (const project_read_tools::StyleSectionField& field : project_read_tools::style_section_fields()) {
    // Fields not flagged as listed, absent from the file, or holding no usable text are left out;
    // a scalar that is not a string counts as blank.
    if (!field.listed) continue;
    const Json* value = core::find_key(bible, field.field);
    if (value == nullptr) continue;
    std::string detail;
    if (value->is_array()) {
      const auto [first, count] = style_list_summary(*value);
      if (count == 0) continue;
      detail = catalog_detail_text(first);
      // Three usable items give the first one's detail followed by ' (+2 more)'.
      if (count > 1) detail += " (+" + std::to_string(count - 1) + " more)";
    } else {
      const std::string text = value->is_string() ? value->get<std::string>() : std::string();
      if (core::is_blank(text)) continue;
      detail = catalog_detail_text(text);
    }
    entries.push_back(file_catalog_entry("style_bible:" + field.field, "style_bible",
                                         chat_harness::style_section_label(field.field), std::move(detail), nullptr,
                                         false));
  }
}

void add_world_entries(std::vector<Json>& entries, std::string_view project_path) {
  auto world = project_host::read_project_json_file(project_path, "world-bible.json");
  if (!world) return;
  const Json* listed = core::find_key(*world, "entries");
  if (listed == nullptr || !listed->is_array()) return;
  for (const Json& entry : *listed) {
    const auto id = core::string_at(entry, "id");
    // Entries need a non-blank id. The label falls back to that id when canonicalName is blank,
    // and the detail is the type ('other' when missing) followed by the cut description, as in
    // 'place · A harbour town'.
    if (!id || core::is_blank(*id)) continue;
    const std::string name(core::trim_white_space(core::string_at(entry, "canonicalName").value_or("")));
    const std::string type = core::string_at(entry, "type").value_or("other");
    const std::string description = core::string_at(entry, "description").value_or("");
    std::string detail = type;
    if (!core::is_blank(description)) detail += " · " + catalog_detail_text(description);
    entries.push_back(
        file_catalog_entry("world_bible:" + *id, "world_bible", name.empty() ? *id : name, std::move(detail), nullptr,
                           false));
  }
}

}  // namespace

core::Result<Json> chat_list_consult_templates(MethodCall&, const Json&) {
  Json templates = Json::array();
  // Every prompt row is listed even when the lookup misses; such a row is labelled with its id and
  // does not require a chapter. The payload is not read, so no query or limit applies.
  for (const consult_compile::ConsultTemplatePromptRow& row : consult_compile::consult_template_prompt_rows()) {
    const auto found = consult_compile::lookup_consult_template(row.id);
    templates.push_back(Json{{"id", row.id},
                             {"label", found ? found->label : row.id},
                             {"category", template_category(row.id)},
                             {"prompt", row.prompt},
                             {"requiresChapterAttach", found && found->requires_chapter_attach}});
  }
  return Json{{"templates", std::move(templates)}};
}

core::Result<Json> chat_list_skill_catalog(MethodCall&, const Json& payload) {
  // Queries search slug, label, description and category.
  return capped_catalog(all_skill_entries(), payload, {"slug", "label", "description", "category"});
}

core::Result<Json> chat_list_file_catalog(MethodCall&, const Json& payload) {
  const Json* files = core::find_key(payload, "files");
  // The project path comes from the payload's 'files' object, or from an empty object when that is
  // absent; its error is returned unchanged.
  auto project = chapters::fresh_project_path_param(files != nullptr ? *files : Json::object());
  if (!project) return core::fail(project.error());
  std::vector<Json> entries;
  // Chapters come first, then style sections, then world entries, and the cap is applied
  // afterwards, so a small limit can hold only chapters.
  add_chapter_entries(entries, *project);
  add_style_entries(entries, *project);
  add_world_entries(entries, *project);
  return capped_catalog(std::move(entries), payload, {"label", "detail", "chapterId"});
}

}  // namespace talmosk::chat::worker
