/*
 * Builds the library-wide list of open blocked review issues from one joined query, run while the
 * AppDb connection is held. Each read row becomes JSON carrying its project's language pair. That
 * pair comes from the project folder's project.json and is cached by path in a map for the length
 * of the call. A set gathers the distinct project ids for the count. read_rollup_row reads the
 * nine columns by position, so the SELECT list and the reader must stay in the same order.
 */
#include "review_issues/blocked_rollup.hpp"

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/files.hpp"
#include "core/unicode.hpp"

namespace talmosk::review_issues {
namespace {

using core::Json;

// The reader takes columns 0 to 8 in this order, and ?1 is bound to the limit. updated_at is
// ordered as text.
constexpr std::string_view kRollupSql =
    "SELECT ri.project_id, ple.display_name, ple.series, ple.imprint, ple.path, ri.chapter_id, ri.code, ri.message, "
    "ri.updated_at FROM review_issues ri INNER JOIN project_library_entries ple ON ple.project_id = ri.project_id "
    "WHERE ri.lifecycle = 'open' AND ri.severity = 'blocked' AND ple.archived = 0 ORDER BY ri.updated_at DESC "
    "LIMIT ?1";

// A language key's value: the trimmed string, or the default for any other
// JSON type (a blank string is an empty language, not the default).
std::string rollup_language(const Json& project, std::string_view key, std::string_view fallback) {
  // string_at answers only for strings, so a number or null takes the fallback, while "  Thai "
  // becomes "Thai".
  const auto value = core::string_at(project, key);
  return value ? std::string(core::trim_white_space(*value)) : std::string(fallback);
}

// The fields follow the query's column order.
struct RollupRow {
  std::string project_id;
  std::string display_name;
  std::string series;
  std::string imprint;
  std::string path;
  std::optional<std::string> chapter_id;
  std::string code;
  std::string message;
  std::string updated_at;
};

core::Result<RollupRow> read_rollup_row(const db::Statement& row) {
  RollupRow read;
  // The first five columns are read as text; an error in any of them fails the whole row.
  std::string* texts[] = {&read.project_id, &read.display_name, &read.series, &read.imprint, &read.path};
  for (int column = 0; column < 5; ++column) {
    auto text = row.text(column);
    if (!text) return core::fail(text.error());
    *texts[column] = std::move(*text);
  }
  // Column 5 may be NULL, which becomes an empty optional and later a JSON null chapterId.
  auto chapter = row.nullable_text(5);
  if (!chapter) return core::fail(chapter.error());
  read.chapter_id = std::move(*chapter);
  std::string* tail[] = {&read.code, &read.message, &read.updated_at};
  // Columns 6 to 8 land in tail[0] to tail[2].
  for (int column = 6; column < 9; ++column) {
    auto text = row.text(column);
    if (!text) return core::fail(text.error());
    *tail[column - 6] = std::move(*text);
  }
  return read;
}

Json rollup_row_json(RollupRow&& row, const LanguagePair& languages) {
  return Json{{"projectId", std::move(row.project_id)},
              {"displayName", std::move(row.display_name)},
              {"series", std::move(row.series)},
              {"imprint", std::move(row.imprint)},
              {"languageFrom", languages.from},
              {"languageTo", languages.to},
              {"chapterId", core::text_or_null(row.chapter_id)},
              {"code", std::move(row.code)},
              {"message", std::move(row.message)},
              {"updatedAt", std::move(row.updated_at)}};
}

}  // namespace

LanguagePair read_rollup_language_pair(const std::filesystem::path& project_path) {
  // These defaults are answered at each failing step below.
  const LanguagePair defaults{"English", "Burmese"};
  const std::filesystem::path file = project_path / "project.json";
  // A missing file, or a directory named project.json, gives the defaults before any read is
  // tried.
  if (!core::is_regular_file_path(file)) return defaults;
  auto text = core::read_utf8_file(file);
  if (!text) return defaults;
  auto project = core::parse_json(*text);
  if (!project) return defaults;
  return {rollup_language(*project, "language_from", defaults.from),
          rollup_language(*project, "language_to", defaults.to)};
}

core::Result<Json> list_blocked_review_issue_rollup(db::AppDb& db, std::int64_t limit) {
  return db.with_connection([&](db::Connection& connection) -> core::Result<Json> {
    auto statement = connection.prepare(kRollupSql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, limit); !bound) return core::fail(bound.error());
    // The cache is keyed by folder path, not by project id, so rows that share a path share one
    // read.
    std::map<std::string, LanguagePair, std::less<>> languages;
    std::set<std::string, std::less<>> projects;
    Json rows = Json::array();
    // The loop ends when step reports no further row or fails; a failure is not reported, and the
    // rows gathered so far are answered.
    for (auto stepped = statement->step(); stepped && *stepped; stepped = statement->step()) {
      auto row = read_rollup_row(*statement);
      // A row that cannot be read is skipped, and it counts toward neither total.
      if (!row) continue;
      auto cached = languages.find(row->path);
      if (cached == languages.end()) {
        // The file read happens while the connection is held.
        cached = languages.emplace(row->path, read_rollup_language_pair(row->path)).first;
      }
      projects.insert(row->project_id);
      rows.push_back(rollup_row_json(std::move(*row), cached->second));
    }
    // This counts rows, not distinct chapters, so two issues on one chapter add 2.
    const std::size_t row_count = rows.size();
    return Json{{"blockedChapterCount", row_count}, {"projectCount", projects.size()}, {"rows", std::move(rows)}};
  });
}

}  // namespace talmosk::review_issues
