// Small readers of a project folder's `project.json`, shared by the library
// store and the migrations' backfills.
//
// They read the disk directly (no cache) and never hold the database lock.
// Thread-safe: they touch nothing but the file they read.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::db {

// The project id: `id` of project.json trimmed of Unicode white space. When
// project.json is not an existing regular file (links followed), or `id` is
// missing, not a string or blank, the folder path text itself, unchanged.
// An unreadable file, invalid UTF-8 or invalid JSON is an error (its text).
core::Result<std::string> read_project_id(std::string_view project_path);

// "original_writing" for exactly that text, otherwise "translation".
std::string normalize_project_type(const std::string* project_type);

// The folder's project type from project.json's "projectType" (a string,
// untrimmed, normalised); "translation" whenever anything is missing or bad.
std::string backfill_project_type(std::string_view project_path);

struct SeriesImprint {
  std::string series;
  std::string imprint;
};

// "series" and "imprint" of project.json, each trimmed, empty when missing,
// not a string, or when the file cannot be read or parsed.
SeriesImprint backfill_series_imprint(std::string_view project_path);

// True when `project_path`/project.json names an existing regular file.
bool has_project_manifest(std::string_view project_path);

// The refusal of a write into a folder that is no project: a path of any
// other existing folder is left alone.
inline constexpr std::string_view kNotAProjectError =
    "projectPath is not a Tal Mosk Studio project (missing project.json).";

// Fails with kNotAProjectError unless has_project_manifest(project_path).
core::Result<void> require_project_manifest(std::string_view project_path);

}  // namespace talmosk::db
