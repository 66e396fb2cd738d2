// The library-wide view of the findings that stop work: every open review
// issue of severity "blocked" of the projects in the library that are not
// archived, newest first, each with its project's name, series, imprint and
// language pair.
//
// The rollup holds the AppDb lock for its whole run, the reads of the
// listed projects' project.json included, so it must not be called while
// the caller holds a DbLock. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::review_issues {

// Rows listed when the caller gives no limit.
inline constexpr std::int64_t kDefaultRollupLimit = 50;

struct LanguagePair {
  std::string from;
  std::string to;
};

// The project's `language_from` and `language_to` from its project.json,
// each trimmed when it is a string (a blank one stays empty), else "English"
// and "Burmese". A missing, unreadable or unparsable file gives both
// defaults. Never fails.
LanguagePair read_rollup_language_pair(const std::filesystem::path& project_path);

// {"blockedChapterCount": <rows>, "projectCount": <distinct projects among
// the rows>, "rows": [{projectId, displayName, series, imprint,
// languageFrom, languageTo, chapterId (string or null), code, message,
// updatedAt}]}, newest updated_at (text order) first, at most `limit` rows
// (a negative limit is no bound, as the database reads it). Rows that
// cannot be read are left out and a failed step ends the list; each project
// folder's project.json is read at most once per call.
core::Result<core::Json> list_blocked_review_issue_rollup(db::AppDb& db, std::int64_t limit);

}  // namespace talmosk::review_issues
