/*
 * Builds the read scope a batch of read tools works on, from either a preloaded files map or the
 * project folder. load_project_read_scope picks the source with uses_files_map, gathers each
 * project file into ScopeFiles (an unreadable file becomes its default_for value), then moves them
 * into the thirteen-key document with the chapter list beside it. When ScopeChapterTexts names
 * chosen ids, folder chapters are the shared listing rows built by shared_listing, and only the
 * chosen rows carry texts. chapter_texts_for_read_calls derives those ids from the calls before
 * the scope is loaded.
 */
#include "project_read_tools/scope.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "core/unicode.hpp"
#include "project_host/chapters/chapter_list_snapshot.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/derived_documents.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_read_tools/style_bible.hpp"

namespace talmosk::project_read_tools {
namespace {

using core::Json;

// Names not listed here, such as chapters.json, characters.json, terms.json, summaries.json and
// decision-ledger.json, fall through to the empty array at the end.
Json default_for(std::string_view file) {
  if (file == "project.json") return Json{{"name", "Project"}};
  if (file == "world-bible.json") return Json{{"entries", Json::array()}, {"changeRecords", Json::array()}};
  if (file == "outline.json") return Json{{"arcs", Json::array()}, {"chapters", Json::array()}, {"timelineNotes", Json::array()}};
  if (file == "settings.json") return Json{{"style", "custom"}};
  if (file == "style-bible.json") return Json::object();
  return Json::array();  // chapters, characters, terms, summaries, decision ledger
}

// An absent optional from the project read cache becomes the file's default, which is how a scope
// load avoids failing on a missing or unreadable file.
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
  // Any failed or non-array read gives no chapters at all rather than rows with missing flags.
  if (!rows || !catalog || !rows->is_array() || !catalog->is_array()) return Json::array();
  // Bounded by the shorter list; a flag absent from the catalogue row is written as false.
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

// Whitespace-only text counts as no text, so original "  " leaves hasSource false unless the
// stored flag is true.
bool has_text(const Json& row, std::string_view key) {
  const Json* text = core::find_key(row, key);
  return text != nullptr && text->is_string() && !core::is_blank(text->get_ref<const std::string&>());
}

// The one-element array always yields exactly one row, so [0] exists and the row has the same keys
// as whole-list rows.
Json scope_chapter_row(const Json& element) { return build_scope_chapter_rows(Json::array({element}))[0]; }

// A single-file element's listing row: its texts left out, their presence
// kept in the flags.
Json single_file_listing_row(const Json& element) {
  if (!element.is_object()) return scope_chapter_row(element);
  Json listed = Json::object();
  for (std::string_view key : {"id", "title", "bookId"}) {
    if (const Json* value = core::find_key(element, key)) listed[std::string(key)] = *value;
  }
  // An explicit true flag or a non-blank text sets each flag:
  // {"id":"c1","original":"Hi","hasTranslated":false} lists hasSource true, hasTranslated false.
  // Texts are never copied into listed, so the builder writes them as null.
  listed["hasSource"] = core::bool_at(element, "hasSource") == true || has_text(element, "original");
  listed["hasTranslated"] = core::bool_at(element, "hasTranslated") == true || has_text(element, "translated");
  return scope_chapter_row(listed);
}

// A split-store catalogue row's listing row: its texts are not read here.
Json split_listing_row(const Json& element) {
  // Texts are forced to null after the builder copies them, so listing rows never carry text and
  // chapter_text_present falls back to the flags.
  Json row = scope_chapter_row(element);
  row["original"] = nullptr;
  row["translated"] = nullptr;
  return row;
}

enum class ListingKind { SplitCatalog, SingleFile };

// The listing rows of a shared chapter list, built once while the chapter
// stores hand out that same list.
std::shared_ptr<const Json> shared_listing(const std::shared_ptr<const Json>& source, ListingKind kind) {
  // Function-local statics are initialised once even under concurrent calls; the two kinds are
  // kept apart so each listing comes only from its own row builder, and the lambda maps element i
  // of the source to row i.
  static project_host::DerivedFromDocument<Json> split_listings(8);
  static project_host::DerivedFromDocument<Json> single_file_listings(8);
  auto& kept = kind == ListingKind::SingleFile ? single_file_listings : split_listings;
  return kept.get(source, [kind](const Json& elements) {
    Json rows = Json::array();
    for (const Json& element : elements) {
      rows.push_back(kind == ListingKind::SingleFile ? single_file_listing_row(element) : split_listing_row(element));
    }
    return rows;
  });
}

// The positions of the chosen chapters in a chapter list.
std::vector<std::size_t> chosen_positions(const Json& elements, const IdSet& ids) {
  std::vector<std::size_t> positions;
  // An empty id set returns before walking the list, so an empty only_ids reads no texts.
  if (ids.empty()) return positions;
  for (std::size_t position = 0; position < elements.size(); ++position) {
    if (is_chosen(elements[position], ids)) positions.push_back(position);
  }
  return positions;
}

// The split store's listing with the chosen chapters' rows carrying their
// texts, read from their body files only.
ScopeChapters split_store_chapters_with_chosen_texts(std::string_view project_path, const IdSet& ids) {
  auto catalog = project_host::load_split_chapter_catalog_shared(project_path);
  // A missing or non-array catalogue gives a scope with no chapters.
  if (!catalog || !(*catalog)->is_array()) return {};
  auto listing = shared_listing(*catalog, ListingKind::SplitCatalog);
  // Every catalog row has a usable id, so the table finds what a walk would.
  const std::vector<std::string> wanted(ids.begin(), ids.end());
  const auto positions = project_host::chapter_positions_by_ids(*catalog, wanted);
  // No chosen id is in the catalogue: the listing alone is returned and no body file is read.
  if (positions.empty()) return {std::move(listing), {}};
  auto chosen = project_host::load_chapter_rows_by_ids(project_path, wanted);
  // Indexed by id; a row without a string id is filed under the empty id, and emplace keeps the
  // first row of a repeated id. The pointers stay valid because chosen outlives the loop.
  std::map<std::string, const Json*, std::less<>> texts;
  if (chosen && chosen->is_array()) {
    for (const Json& row : *chosen) texts.emplace(core::string_at(row, "id").value_or(""), &row);
  }
  std::vector<std::pair<std::size_t, Json>> read;
  for (const auto& [position, id] : positions) {
    // A copy, so the shared listing is never changed; when no body row was found the texts stay
    // null and the flags still report existence.
    Json row = (*listing)[position];
    const auto found = texts.find(id);
    if (found != texts.end()) {
      row["original"] = copy_member_or(*found->second, "original", nullptr);
      row["translated"] = copy_member_or(*found->second, "translated", nullptr);
    }
    read.emplace_back(position, std::move(row));
  }
  return {std::move(listing), std::move(read)};
}

// The single-file store's rows, shared and parsed once per version of the
// file: the listing, with the chosen chapters' whole rows.
ScopeChapters single_file_chapters_with_chosen_texts(std::string_view project_path, const IdSet& ids) {
  // The whole single-file list is already in memory, so the chosen rows are normalized from the
  // same shared elements the listing was built from, with no separate body read.
  auto shared = project_host::load_single_file_chapters_shared(project_path);
  if (!shared || !(*shared)->is_array()) return {};
  auto listing = shared_listing(*shared, ListingKind::SingleFile);
  std::vector<std::pair<std::size_t, Json>> read;
  for (const std::size_t position : chosen_positions(**shared, ids)) {
    read.emplace_back(position, scope_chapter_row((**shared)[position]));
  }
  return {std::move(listing), std::move(read)};
}

ScopeChapters folder_chapters(std::string_view project_path, const ScopeChapterTexts& texts) {
  const bool split = project_host::has_split_chapter_store(project_path);
  // With only_ids the ids become a set, dropping duplicates; the full paths below read every
  // chapter's texts.
  if (texts.only_ids) {
    const IdSet ids(texts.only_ids->begin(), texts.only_ids->end());
    return split ? split_store_chapters_with_chosen_texts(project_path, ids)
                 : single_file_chapters_with_chosen_texts(project_path, ids);
  }
  if (split) return ScopeChapters(build_scope_chapter_rows(split_store_rows_with_texts(project_path)));
  auto chapters = project_host::load_chapters_catalog(project_path);
  return ScopeChapters(build_scope_chapter_rows(chapters ? *chapters : Json::array()));
}

// revision_memory and decision_ledger hold defaults because only the files-map path reads them; a
// folder scope reports "" and [].
struct ScopeFiles {
  ScopeChapters chapters;
  Json metadata, style_bible, world_bible, outline, characters, terms, summaries, settings;
  Json revision_memory = "";
  Json decision_ledger = Json::array();
};

ScopeFiles read_folder(std::string_view project_path, const ScopeChapterTexts& texts) {
  ScopeFiles files;
  files.metadata = read_or_default(project_path, "project.json");
  files.chapters = folder_chapters(project_path, texts);
  files.style_bible = read_or_default(project_path, "style-bible.json");
  files.world_bible = read_or_default(project_path, "world-bible.json");
  files.characters = read_or_default(project_path, "characters.json");
  files.terms = read_or_default(project_path, "terms.json");
  files.summaries = read_or_default(project_path, "summaries.json");
  files.settings = read_or_default(project_path, "settings.json");
  files.outline = read_or_default(project_path, "outline.json");
  return files;
}

// Each file is picked under its name or its stem, so a map may say "terms" or "terms.json"; chosen
// texts do not apply here and chapter rows keep whatever texts the map gives.
ScopeFiles read_files_map(const Json& map) {
  ScopeFiles files;
  files.metadata = pick_scope_file(map, "project.json", default_for("project.json"));
  files.chapters =
      ScopeChapters(build_scope_chapter_rows(pick_scope_file(map, "chapters.json", default_for("chapters.json"))));
  files.style_bible = pick_scope_file(map, "style-bible.json", default_for("style-bible.json"));
  files.world_bible = pick_scope_file(map, "world-bible.json", default_for("world-bible.json"));
  files.outline = pick_scope_file(map, "outline.json", default_for("outline.json"));
  files.characters = pick_scope_file(map, "characters.json", default_for("characters.json"));
  files.terms = pick_scope_file(map, "terms.json", default_for("terms.json"));
  files.summaries = pick_scope_file(map, "summaries.json", default_for("summaries.json"));
  files.settings = pick_scope_file(map, "settings.json", default_for("settings.json"));
  // Looked up only by its full name and kept only as a string; otherwise the "" default stays.
  if (const Json* memory = core::find_key(map, "revision-memory.md"); memory && memory->is_string()) {
    files.revision_memory = *memory;
  }
  files.decision_ledger = pick_scope_file(map, "decision-ledger.json", default_for("decision-ledger.json"));
  return files;
}

// Only an object naming a chapter list counts as a files map; null, or a map without one, sends
// loading to the folder even when it holds other files.
bool uses_files_map(const Json* files) {
  return files && files->is_object() && (files->contains("chapters.json") || files->contains("chapters"));
}

}  // namespace

Json pick_scope_file(const Json& files, std::string_view file_name, const Json& fallback) {
  // An exact name wins over the stem. The loop strips every trailing ".json": "world-bible.json"
  // tries "world-bible", "a.json.json" tries "a". A found member is returned even when null.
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
    // All seven keys are written on every row, so readers need not test for presence.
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

ScopeChapters::ScopeChapters() : ScopeChapters(Json::array()) {}

// A non-array value is replaced by an empty array so listing_ is always an array and size() is
// valid.
ScopeChapters::ScopeChapters(Json rows)
    : listing_(std::make_shared<const Json>(rows.is_array() ? std::move(rows) : Json::array())) {}

ScopeChapters::ScopeChapters(std::shared_ptr<const Json> listing, std::vector<std::pair<std::size_t, Json>> read)
    : listing_(listing && listing->is_array() ? std::move(listing) : std::make_shared<const Json>(Json::array())) {
  // Read rows past the listing are dropped, so each kept row replaces an existing position.
  std::erase_if(read, [this](const auto& row) { return row.first >= listing_->size(); });
  // Sorting lets operator[] binary-search; being stable, duplicates keep their given order and the
  // search finds the first, so the earliest row given for a position wins.
  std::stable_sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // read_ stays null when nothing was read, letting operator[] skip the search.
  if (!read.empty()) read_ = std::make_shared<const std::vector<std::pair<std::size_t, Json>>>(std::move(read));
}

std::size_t ScopeChapters::size() const { return listing_->size(); }

// With read rows at positions 2 and 5, position 5 answers the read row and 3 the listing row; the
// caller keeps position below size().
const Json& ScopeChapters::operator[](std::size_t position) const {
  if (read_) {
    const auto found = std::lower_bound(read_->begin(), read_->end(), position,
                                        [](const auto& row, std::size_t at) { return row.first < at; });
    if (found != read_->end() && found->first == position) return found->second;
  }
  return (*listing_)[position];
}

Json ScopeChapters::to_json() const {
  Json rows = Json::array();
  for (const Json& row : *this) rows.push_back(row);
  return rows;
}

Json ProjectReadScope::to_json() const {
  Json scope = document;
  scope["chapters"] = chapters.to_json();
  return scope;
}

ProjectReadScope project_read_scope_from_json(Json scope) {
  ProjectReadScope read;
  if (scope.is_object()) {
    // Moving out and erasing "chapters" leaves document with only the other keys; a non-object
    // scope becomes the document as it is.
    if (const auto rows = scope.find("chapters"); rows != scope.end()) {
      read.chapters = ScopeChapters(std::move(*rows));
      scope.erase(rows);
    }
  }
  read.document = std::move(scope);
  return read;
}

ProjectReadScope load_project_read_scope(std::string_view project_path, std::string_view project_id, const Json* files,
                                         const ScopeChapterTexts& texts) {
  // A files map takes precedence, and the chosen-texts option is used only on the folder path.
  ScopeFiles read = uses_files_map(files) ? read_files_map(*files) : read_folder(project_path, texts);
  Json scope = Json::object();
  scope["projectPath"] = std::string(project_path);
  scope["projectId"] = std::string(project_id);
  // projectType must be read before metadata is moved below, or it would read a moved-from value;
  // a metadata without it gives "translation".
  scope["projectType"] = copy_member_or(read.metadata, "projectType", "translation");
  scope["styleBible"] = normalize_style_bible(read.style_bible);
  scope["metadata"] = std::move(read.metadata);
  scope["worldBible"] = std::move(read.world_bible);
  scope["outline"] = std::move(read.outline);
  scope["characters"] = std::move(read.characters);
  scope["terms"] = std::move(read.terms);
  scope["summaries"] = std::move(read.summaries);
  const Json* style = core::find_key(read.settings, "style");
  // A missing or non-string style reports "custom", matching default_for's settings.json value.
  scope["settingsStyle"] = style && style->is_string() ? *style : Json("custom");
  scope["revisionMemory"] = std::move(read.revision_memory);
  scope["decisionLedger"] = std::move(read.decision_ledger);
  return ProjectReadScope{std::move(scope), std::move(read.chapters)};
}

ScopeChapterTexts chapter_texts_for_read_calls(const Json& calls, const std::vector<std::string>& context_chapter_ids) {
  // Tools that read no chapter text beyond the context chapters' (the focus
  // text); a chapter's status comes from the rows' flags.
  static const IdSet kTextFree = {"list_chapters",       "read_style_section",   "read_world_summary",
                                  "read_world_entries",  "read_glossary_slice",  "read_memory_summary",
                                  "read_review_issues",  "read_proposal_summary", "read_run_trace_summary",
                                  "attach_proposal_index"};
  // Starting from the context chapters keeps their texts whatever the calls are; without a call
  // list only they carry texts.
  std::vector<std::string> ids = context_chapter_ids;
  if (!calls.is_array()) return {std::move(ids)};
  for (const Json& call : calls) {
    const std::string name = core::string_at(call, "name").value_or("");
    // Context ["c2"] with calls list_chapters and read_chapter {chapterId:" c7 "} gives only_ids
    // ["c2","c7"]; a read_chapter without a string chapterId adds nothing.
    if (name == "read_chapter") {
      const Json* args = core::find_key(call, "args");
      const std::optional<std::string> id = args != nullptr ? core::string_at(*args, "chapterId") : std::nullopt;
      if (id) ids.emplace_back(core::trim_white_space(*id));
    } else if (!kTextFree.contains(name)) {
      // Any other name, empty or missing included, may read any chapter's text, so the empty
      // result leaves only_ids unset and every chapter carries its texts.
      return {};
    }
  }
  return {std::move(ids)};
}

}  // namespace talmosk::project_read_tools
