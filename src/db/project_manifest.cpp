#include "db/project_manifest.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"

namespace talmosk::db {
namespace {

std::filesystem::path manifest_path(std::string_view project_path) {
  return std::filesystem::path(std::string(project_path)) / "project.json";
}

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// project.json parsed, or nothing when it is absent, unreadable or not JSON.
std::optional<core::Json> load_manifest_quietly(std::string_view project_path) {
  const auto path = manifest_path(project_path);
  if (!names_regular_file(path)) return std::nullopt;
  auto text = core::read_utf8_file(path);
  if (!text) return std::nullopt;
  auto parsed = core::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string trimmed_manifest_string(const core::Json& manifest, std::string_view key) {
  auto value = core::string_at(manifest, key);
  return value ? std::string(core::trim_white_space(*value)) : std::string();
}

}  // namespace

core::Result<std::string> read_project_id(std::string_view project_path) {
  const auto path = manifest_path(project_path);
  if (!names_regular_file(path)) return std::string(project_path);
  auto text = core::read_utf8_file(path);
  if (!text) return core::fail(text.error());
  auto manifest = core::parse_json(*text);
  if (!manifest) return core::fail(manifest.error());
  if (auto id = core::string_at(*manifest, "id")) {
    std::string_view trimmed = core::trim_white_space(*id);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(project_path);
}

std::string normalize_project_type(const std::string* project_type) {
  return project_type && *project_type == "original_writing" ? "original_writing" : "translation";
}

std::string backfill_project_type(std::string_view project_path) {
  auto manifest = load_manifest_quietly(project_path);
  if (!manifest) return normalize_project_type(nullptr);
  auto project_type = core::string_at(*manifest, "projectType");
  return normalize_project_type(project_type ? &*project_type : nullptr);
}

SeriesImprint backfill_series_imprint(std::string_view project_path) {
  auto manifest = load_manifest_quietly(project_path);
  if (!manifest) return {};
  return {trimmed_manifest_string(*manifest, "series"), trimmed_manifest_string(*manifest, "imprint")};
}

bool has_project_manifest(std::string_view project_path) { return names_regular_file(manifest_path(project_path)); }

}  // namespace talmosk::db
