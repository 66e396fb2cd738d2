#include "project_host/files/project_read_cache.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/files.hpp"
#include "core/json_document.hpp"
#include "core/unicode.hpp"
#include "project_host/guard/path_guard.hpp"

namespace talmosk::project_host {
namespace {

std::atomic<std::uint64_t> read_generation{0};

enum class DefaultShape { List, Outline, WorldBible, StyleBible };

struct DefaultDocument {
  std::string_view relative_path;
  DefaultShape shape;
};

constexpr std::array<DefaultDocument, 8> kDefaultDocuments = {{
    {"terms.json", DefaultShape::List},
    {"chapters.json", DefaultShape::List},
    {"summaries.json", DefaultShape::List},
    {"characters.json", DefaultShape::List},
    {"decision-ledger.json", DefaultShape::List},
    {"outline.json", DefaultShape::Outline},
    {"world-bible.json", DefaultShape::WorldBible},
    {"style-bible.json", DefaultShape::StyleBible},
}};

core::Json build_default(DefaultShape shape) {
  using core::Json;
  switch (shape) {
    case DefaultShape::List: return Json::array();
    case DefaultShape::Outline:
      return Json{{"arcs", Json::array()}, {"chapters", Json::array()}, {"timelineNotes", Json::array()}};
    case DefaultShape::WorldBible:
      return Json{{"promptMemory", ""}, {"entries", Json::array()}, {"changeRecords", Json::array()}};
    case DefaultShape::StyleBible: return Json{{"project", ""}};
  }
  return Json::object();
}

constexpr std::string_view kWorldBibleFile = "world-bible.json";

// The `changeRecords` of an entry copied into a change record (`before` or
// `after` of an element of a `changeRecords` list).
bool is_nested_change_history(const core::JsonReadPath& path, std::string_view key) {
  if (key != "changeRecords" || path.depth() < 3) return false;
  const std::string_view side = path.key(0);
  return !path.is_array(0) && (side == "before" || side == "after") && !path.is_array(1) && path.is_array(2) &&
         path.key(2) == "changeRecords";
}

std::string cache_key(std::string_view project_path, std::string_view relative_path) {
  std::string key(project_path);
  key.push_back('\0');
  key.append(relative_path);
  return key;
}

bool is_not_found(int error) { return error == ENOENT || error == ENOTDIR; }

// The document text, nothing for a missing file, or the read error's text.
core::Result<std::optional<std::string>> read_document_text(std::string_view project_path,
                                                            std::string_view relative_path) {
  auto resolved = resolve_project_path(project_path, relative_path);
  if (!resolved) {
    const ProjectPathError& error = resolved.error();
    if (error.kind == ProjectPathErrorKind::Io && is_not_found(error.io_errno)) return std::optional<std::string>{};
    return core::fail(display_project_path_error(error));
  }
  auto content = core::read_file_bytes(*resolved);
  if (!content) {
    if (is_not_found(content.error())) return std::optional<std::string>{};
    return core::fail(std::error_code(content.error(), std::system_category()).message());
  }
  if (!core::is_valid_utf8(*content)) return core::fail("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(*content));
}

}  // namespace

std::optional<core::Json> ProjectReadCache::lookup(std::string_view project_path,
                                                   std::string_view relative_path) const {
  const std::string key = cache_key(project_path, relative_path);
  const core::SystemTime now = core::now();
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  // A clock that went backwards makes the entry's age unknown: read again.
  const auto age = now - found->second.read_at;
  if (age < std::chrono::seconds::zero() || age >= kProjectReadFreshFor) return std::nullopt;
  return found->second.document;
}

void ProjectReadCache::store(std::string_view project_path, std::string_view relative_path,
                             const core::Json& document) {
  Entry entry{document, core::now()};
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(cache_key(project_path, relative_path), std::move(entry));
}

void ProjectReadCache::invalidate(std::string_view project_path) {
  read_generation.fetch_add(1, std::memory_order_acq_rel);
  // The NUL after the project path ends the prefix: /Books/Novel never drops
  // the documents of /Books/Novel2.
  const std::string prefix = cache_key(project_path, "");
  std::lock_guard lock(mutex_);
  auto it = entries_.lower_bound(prefix);
  while (it != entries_.end() && it->first.starts_with(prefix)) it = entries_.erase(it);
}

ProjectReadCache& project_read_cache() {
  static ProjectReadCache cache;
  return cache;
}

core::Json default_project_json_document(std::string_view relative_path) {
  for (const DefaultDocument& row : kDefaultDocuments) {
    if (row.relative_path == relative_path) return build_default(row.shape);
  }
  return core::Json::object();
}

core::Result<core::Json> parse_project_json_text(std::string_view relative_path, std::string_view text) {
  return core::parse_json_file_text(
      relative_path, text,
      relative_path == kWorldBibleFile ? core::JsonMemberFilter(is_nested_change_history) : nullptr);
}

core::Result<core::Json> read_project_json_file(std::string_view project_path, std::string_view relative_path) {
  ProjectReadCache& cache = project_read_cache();
  if (auto cached = cache.lookup(project_path, relative_path)) return std::move(*cached);
  auto document = read_project_json_file_from_disk(project_path, relative_path);
  if (document) cache.store(project_path, relative_path, *document);
  return document;
}

core::Result<core::Json> read_project_json_file_from_disk(std::string_view project_path,
                                                          std::string_view relative_path) {
  auto text = read_document_text(project_path, relative_path);
  if (!text) return core::fail(text.error());
  core::Json document;
  if (!*text || core::is_blank(**text)) {
    document = default_project_json_document(relative_path);
  } else {
    auto parsed = parse_project_json_text(relative_path, **text);
    if (!parsed) return core::fail(parsed.error());
    document = std::move(*parsed);
  }
  return document;
}

void invalidate_project_read_cache(std::string_view project_path) { project_read_cache().invalidate(project_path); }

std::uint64_t project_read_generation() { return read_generation.load(std::memory_order_acquire); }

}  // namespace talmosk::project_host
