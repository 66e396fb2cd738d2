#include "project_read_tools/scope.hpp"

#include <map>
#include <set>
#include <string>

#include "core/unicode.hpp"
#include "project_host/chapters/chapter_list_snapshot.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_read_tools/style_bible.hpp"

namespace talmosk::project_read_tools {
namespace {

using core::Json;

Json default_for(std::string_view file) {
  if (file == "project.json") return Json{{"name", "Project"}};
  if (file == "world-bible.json") return Json{{"entries", Json::array()}, {"changeRecords", Json::array()}};
  if (file == "outline.json") return Json{{"arcs", Json::array()}, {"chapters", Json::array()}, {"timelineNotes", Json::array()}};
  if (file == "settings.json") return Json{{"style", "custom"}};
  if (file == "style-bible.json") return Json::object();
  return Json::array();  // chapters, characters, terms, summaries, decision ledger
}

Json read_or_default(std::string_view project_path, std::string_view file) {
  auto document = project_host::read_project_json_file(project_path, file);
  return document ? std::move(*document) : default_for(file);
}

Json copy_member_or(const Json& row, std::string_view key, const Json& fallback) {
  const Json* member = core::find_key(row, key);
  return member ? *member : fallback;
}

// The split store's rows with their texts, each with the existence flags of
// the catalog row at the same position (both readers skip the same entries).
Json split_store_rows_with_texts(std::string_view project_path) {
  auto rows = project_host::read_split_chapter_store(project_path, /*with_bodies=*/true);
  auto catalog = project_host::read_split_chapter_store(project_path, /*with_bodies=*/false);
  if (!rows || !catalog || !rows->is_array() || !catalog->is_array()) return Json::array();
  for (std::size_t i = 0; i < rows->size() && i < catalog->size(); ++i) {
    (*rows)[i]["hasSource"] = copy_member_or((*catalog)[i], "hasSource", false);
    (*rows)[i]["hasTranslated"] = copy_member_or((*catalog)[i], "hasTranslated", false);
  }
  return std::move(*rows);
}

using IdSet = std::set<std::string, std::less<>>;

bool is_chosen(const Json& row, const IdSet& ids) {
  const Json* id = core::find_key(row, "id");
  return id != nullptr && id->is_string() && ids.contains(id->get_ref<const std::string&>());
}

// The split store's catalog rows (flags, no texts) with the chosen chapters'
// texts, read from their body files only.
Json split_store_rows_with_chosen_texts(std::string_view project_path, const IdSet& ids) {
  auto catalog = project_host::load_split_chapter_catalog_shared(project_path);
  if (!catalog || !(*catalog)->is_array()) return Json::array();
  Json rows = **catalog;
  auto chosen = project_host::load_chapter_rows_by_ids(project_path, std::vector<std::string>(ids.begin(), ids.end()));
  std::map<std::string, const Json*, std::less<>> texts;
  if (chosen && chosen->is_array()) {
    for (const Json& row : *chosen) texts.emplace(core::string_at(row, "id").value_or(""), &row);
  }
  for (Json& row : rows) {
    const auto found = texts.find(core::string_at(row, "id").value_or(""));
    row["original"] = found != texts.end() ? copy_member_or(*found->second, "original", nullptr) : Json(nullptr);
    row["translated"] = found != texts.end() ? copy_member_or(*found->second, "translated", nullptr) : Json(nullptr);
  }
  return rows;
}

bool has_text(const Json& row, std::string_view key) {
  const Json* text = core::find_key(row, key);
  return text != nullptr && text->is_string() && !core::is_blank(text->get_ref<const std::string&>());
}

// The single-file store's rows, shared and parsed once per version of the
// file, reduced to the listing members plus the chosen chapters' texts.
Json single_file_rows_with_chosen_texts(std::string_view project_path, const IdSet& ids) {
  auto shared = project_host::load_single_file_chapters_shared(project_path);
  if (!shared || !(*shared)->is_array()) return Json::array();
  Json rows = Json::array();
  for (const Json& element : **shared) {
    if (!element.is_object() || is_chosen(element, ids)) {
      rows.push_back(element);
      continue;
    }
    Json row = Json::object();
    for (std::string_view key : {"id", "title", "bookId"}) {
      if (const Json* value = core::find_key(element, key)) row[std::string(key)] = *value;
    }
    row["hasSource"] = core::bool_at(element, "hasSource") == true || has_text(element, "original");
    row["hasTranslated"] = core::bool_at(element, "hasTranslated") == true || has_text(element, "translated");
    rows.push_back(std::move(row));
  }
  return rows;
}

Json folder_chapter_list(std::string_view project_path, const ScopeChapterTexts& texts) {
  const bool split = project_host::has_split_chapter_store(project_path);
  if (texts.only_ids) {
    const IdSet ids(texts.only_ids->begin(), texts.only_ids->end());
    return split ? split_store_rows_with_chosen_texts(project_path, ids)
                 : single_file_rows_with_chosen_texts(project_path, ids);
  }
  if (split) return split_store_rows_with_texts(project_path);
  auto chapters = project_host::load_chapters_catalog(project_path);
  return chapters ? std::move(*chapters) : Json::array();
}

struct ScopeFiles {
  Json metadata, chapters, style_bible, world_bible, outline, characters, terms, summaries, settings;
  Json revision_memory = "";
  Json decision_ledger = Json::array();
};

ScopeFiles read_folder(std::string_view project_path, const ScopeChapterTexts& texts) {
  ScopeFiles files;
  files.metadata = read_or_default(project_path, "project.json");
  files.chapters = folder_chapter_list(project_path, texts);
  files.style_bible = read_or_default(project_path, "style-bible.json");
  files.world_bible = read_or_default(project_path, "world-bible.json");
  files.characters = read_or_default(project_path, "characters.json");
  files.terms = read_or_default(project_path, "terms.json");
  files.summaries = read_or_default(project_path, "summaries.json");
  files.settings = read_or_default(project_path, "settings.json");
  files.outline = read_or_default(project_path, "outline.json");
  return files;
}

ScopeFiles read_files_map(const Json& map) {
  ScopeFiles files;
  files.metadata = pick_scope_file(map, "project.json", default_for("project.json"));
  files.chapters = pick_scope_file(map, "chapters.json", default_for("chapters.json"));
  files.style_bible = pick_scope_file(map, "style-bible.json", default_for("style-bible.json"));
  files.world_bible = pick_scope_file(map, "world-bible.json", default_for("world-bible.json"));
  files.outline = pick_scope_file(map, "outline.json", default_for("outline.json"));
  files.characters = pick_scope_file(map, "characters.json", default_for("characters.json"));
  files.terms = pick_scope_file(map, "terms.json", default_for("terms.json"));
  files.summaries = pick_scope_file(map, "summaries.json", default_for("summaries.json"));
  files.settings = pick_scope_file(map, "settings.json", default_for("settings.json"));
  if (const Json* memory = core::find_key(map, "revision-memory.md"); memory && memory->is_string()) {
    files.revision_memory = *memory;
  }
  files.decision_ledger = pick_scope_file(map, "decision-ledger.json", default_for("decision-ledger.json"));
  return files;
}

bool uses_files_map(const Json* files) {
  return files && files->is_object() && (files->contains("chapters.json") || files->contains("chapters"));
}

}  // namespace

Json pick_scope_file(const Json& files, std::string_view file_name, const Json& fallback) {
  if (const Json* member = core::find_key(files, file_name)) return *member;
  std::string_view stem = file_name;
  while (stem.ends_with(".json")) stem.remove_suffix(5);
  if (const Json* member = core::find_key(files, stem)) return *member;
  return fallback;
}

Json build_scope_chapter_rows(const Json& chapters) {
  Json rows = Json::array();
  if (!chapters.is_array()) return rows;
  for (const Json& element : chapters) {
    rows.push_back(Json{{"id", copy_member_or(element, "id", nullptr)},
                        {"title", copy_member_or(element, "title", nullptr)},
                        {"original", copy_member_or(element, "original", nullptr)},
                        {"translated", copy_member_or(element, "translated", nullptr)},
                        {"hasSource", copy_member_or(element, "hasSource", false)},
                        {"hasTranslated", copy_member_or(element, "hasTranslated", false)},
                        {"bookId", copy_member_or(element, "bookId", nullptr)}});
  }
  return rows;
}

Json load_project_read_scope(std::string_view project_path, std::string_view project_id, const Json* files,
                             const ScopeChapterTexts& texts) {
  ScopeFiles read = uses_files_map(files) ? read_files_map(*files) : read_folder(project_path, texts);
  Json scope = Json::object();
  scope["projectPath"] = std::string(project_path);
  scope["projectId"] = std::string(project_id);
  scope["projectType"] = copy_member_or(read.metadata, "projectType", "translation");
  scope["styleBible"] = normalize_style_bible(read.style_bible);
  scope["chapters"] = build_scope_chapter_rows(read.chapters);
  scope["metadata"] = std::move(read.metadata);
  scope["worldBible"] = std::move(read.world_bible);
  scope["outline"] = std::move(read.outline);
  scope["characters"] = std::move(read.characters);
  scope["terms"] = std::move(read.terms);
  scope["summaries"] = std::move(read.summaries);
  const Json* style = core::find_key(read.settings, "style");
  scope["settingsStyle"] = style && style->is_string() ? *style : Json("custom");
  scope["revisionMemory"] = std::move(read.revision_memory);
  scope["decisionLedger"] = std::move(read.decision_ledger);
  return scope;
}

ScopeChapterTexts chapter_texts_for_read_calls(const Json& calls, const std::vector<std::string>& context_chapter_ids) {
  // Tools that read no chapter text beyond the context chapters' (the focus
  // text); a chapter's status comes from the rows' flags.
  static const IdSet kTextFree = {"list_chapters",       "read_style_section",   "read_world_summary",
                                  "read_world_entries",  "read_glossary_slice",  "read_memory_summary",
                                  "read_review_issues",  "read_proposal_summary", "read_run_trace_summary",
                                  "attach_proposal_index"};
  std::vector<std::string> ids = context_chapter_ids;
  if (!calls.is_array()) return {std::move(ids)};
  for (const Json& call : calls) {
    const std::string name = core::string_at(call, "name").value_or("");
    if (name == "read_chapter") {
      const Json* args = core::find_key(call, "args");
      const std::optional<std::string> id = args != nullptr ? core::string_at(*args, "chapterId") : std::nullopt;
      if (id) ids.emplace_back(core::trim_white_space(*id));
    } else if (!kTextFree.contains(name)) {
      return {};
    }
  }
  return {std::move(ids)};
}

}  // namespace talmosk::project_read_tools
