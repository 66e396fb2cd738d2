/*
 * Reads a project folder's project.json in two ways. read_project_id reports read and parse
 * failures as errors. The backfill readers go through load_manifest_quietly and fall back to
 * defaults on any failure. Each call builds the manifest path again and reads the disk again, so
 * two calls can see different file contents.
 */
#include "db/project_manifest.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_document.hpp"
#include "core/unicode.hpp"

namespace talmosk::db {
namespace {

std::filesystem::path manifest_path(std::string_view project_path) {
  return std::filesystem::path(std::string(project_path)) / "project.json";
}

// project.json parsed, or nothing when it is absent, unreadable or not JSON.
std::optional<core::Json> load_manifest_quietly(std::string_view project_path) {
  const auto path = manifest_path(project_path);
  // The regular-file check comes first, so a missing manifest or a folder named project.json gives
  // nothing without any read being attempted.
  if (!core::is_regular_file_path(path)) return std::nullopt;
  auto text = core::read_utf8_file(path);
  if (!text) return std::nullopt;
  auto parsed = core::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

core::Result<std::string> read_project_id(std::string_view project_path) {
  const auto path = manifest_path(project_path);
  if (!core::is_regular_file_path(path)) return std::string(project_path);
  auto text = core::read_utf8_file(path);
  if (!text) return core::fail(text.error());
  auto manifest = core::parse_json_file_text("project.json", *text);
  if (!manifest) return core::fail(manifest.error());
  if (auto id = core::string_at(*manifest, "id")) {
    std::string_view trimmed = core::trim_white_space(*id);
    // An id made only of white space, such as "  ", trims to empty and falls through to the path
    // text below.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(project_path);
}

std::string normalize_project_type(const std::string* project_type) {
  // The match is exact, so "Original_Writing" or " original_writing" both come out as
  // "translation".
  return project_type && *project_type == "original_writing" ? "original_writing" : "translation";
}

std::string backfill_project_type(std::string_view project_path) {
  auto manifest = load_manifest_quietly(project_path);
  if (!manifest) return normalize_project_type(nullptr);
  auto project_type = core::string_at(*manifest, "projectType");
  // The pointer is null when projectType is absent or not a string, so both cases normalise to
  // "translation".
  return normalize_project_type(project_type ? &*project_type : nullptr);
}

SeriesImprint backfill_series_imprint(std::string_view project_path) {
  auto manifest = load_manifest_quietly(project_path);
  // A default SeriesImprint holds two empty strings, which is the same as both keys being missing.
  if (!manifest) return {};
  return {core::trimmed_string_at(*manifest, "series"), core::trimmed_string_at(*manifest, "imprint")};
}

bool has_project_manifest(std::string_view project_path) { return core::is_regular_file_path(manifest_path(project_path)); }

core::Result<void> require_project_manifest(std::string_view project_path) {
  if (!has_project_manifest(project_path)) return core::fail(std::string(kNotAProjectError));
  return {};
}

}  // namespace talmosk::db
