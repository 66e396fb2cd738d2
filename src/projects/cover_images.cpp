/*
 * Copies a user-picked JPEG or PNG into a project as its cover, and reads a project's cover back
 * as a data URL for preview. Each public entry point hands its work to the blocking pool, so the
 * disk and the dialog-free checks run off the caller's thread. Both paths run the same checks in
 * the same order: file type by extension, then the content check on the bytes, and each check
 * failing becomes a JSON reply. A copy lands at "assets/covers/cover.<extension>" through the
 * project's atomic write. Previews go through a textual refusal and then the project path guard
 * before any read.
 */
#include "projects/commands.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "projects/data_url.hpp"
#include "projects/dialog_paths.hpp"
#include "projects/image_content.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "platform/dialogs.hpp"
#include "project_host/files/project_writes.hpp"
#include "project_host/guard/path_guard.hpp"
#include "runtime/blocking_tasks.hpp"

namespace talmosk::projects {

namespace fs = std::filesystem;

namespace {

// The error texts of the replies; callers see them verbatim in the "error" member.
constexpr std::string_view kNotFound = "Selected cover image was not found.";
constexpr std::string_view kWrongType = "Cover image must be a JPEG or PNG file.";
constexpr std::string_view kWrongSize = "Cover image must be a non-empty JPEG or PNG under 2 MB.";
constexpr std::string_view kPathEmpty = "Cover image path is empty.";
constexpr std::string_view kPathNotAllowed = "Cover image path is not allowed.";
constexpr std::string_view kNotInProject = "Cover image was not found in this project.";
constexpr std::string_view kCancelled = "Cover selection cancelled.";

// Enough of a file for libmagic to tell a JPEG or PNG apart.
constexpr std::size_t kSniffBytes = 4096;

// One accepted extension, stored lower-case, and the media type its data URL carries.
struct CoverType {
  std::string_view extension;
  std::string_view media_type;
};

// Both "jpg" and "jpeg" give "image/jpeg", but each keeps its own extension, so the copied cover's
// name keeps the extension the source had.
constexpr std::array<CoverType, 3> kCoverTypes{{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
}};

// Reply shape of a copy: success is true exactly when no error is given; absent texts become JSON
// null.
core::OrderedJson copy_reply(std::optional<std::string> relative_path, std::optional<std::string> error) {
  core::OrderedJson reply = core::OrderedJson::object();
  reply["success"] = !error.has_value();
  reply["relativePath"] = core::text_or_null<core::OrderedJson>(relative_path);
  reply["error"] = core::text_or_null<core::OrderedJson>(error);
  return reply;
}

core::OrderedJson copy_failure(std::string_view error) { return copy_reply(std::nullopt, std::string(error)); }

// Same shape as copy_reply, with "dataUrl" in place of "relativePath".
core::OrderedJson preview_reply(std::optional<std::string> data_url, std::optional<std::string> error) {
  core::OrderedJson reply = core::OrderedJson::object();
  reply["success"] = !error.has_value();
  reply["dataUrl"] = core::text_or_null<core::OrderedJson>(data_url);
  reply["error"] = core::text_or_null<core::OrderedJson>(error);
  return reply;
}

core::OrderedJson preview_failure(std::string_view error) { return preview_reply(std::nullopt, std::string(error)); }

// The known cover type of a file name: the text after its last dot (none when
// the only dot starts the name), ASCII letters lowered, valid UTF-8.
const CoverType* cover_type_of(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  // For example ".png" has its only dot at index 0 and gets no type, while "photo.PNG" lowers to
  // "png" and matches.
  if (dot == std::string::npos || dot == 0) return nullptr;
  const std::string extension = core::to_lower_ascii(std::string_view(name).substr(dot + 1));
  if (!core::is_valid_utf8(extension)) return nullptr;
  const auto* found = std::ranges::find(kCoverTypes, extension, &CoverType::extension);
  return found == kCoverTypes.end() ? nullptr : found;
}

// Empty when the bytes are a JPEG or PNG image, else the reply's error text.
std::optional<std::string> content_refusal(std::string_view bytes) {
  // The content check can fail outright, and that error text is passed on; a readable non-image
  // gives the wrong-type text instead.
  auto image = is_jpeg_or_png_content(bytes);
  if (!image) return image.error();
  if (!*image) return std::string(kWrongType);
  return std::nullopt;
}

core::OrderedJson copy_cover_blocking(std::string_view project_path, const fs::path& source) {
  std::error_code error;
  if (!fs::is_regular_file(source, error)) return copy_failure(kNotFound);
  const CoverType* type = cover_type_of(source);
  if (type == nullptr) return copy_failure(kWrongType);
  // Only the first kSniffBytes are checked before the whole file is read, so an obviously wrong
  // file is refused without reading all of it.
  auto head = read_file_head(source, kSniffBytes);
  if (!head) return copy_failure(head.error());
  if (auto refusal = content_refusal(*head)) return copy_failure(*refusal);

  // The name depends only on the extension: a ".jpg" source and a ".jpeg" source land at different
  // names.
  const std::string relative = "assets/covers/cover." + std::string(type->extension);
  auto bytes = core::read_file_bytes(source.string());
  if (!bytes) return copy_failure(core::errno_text(bytes.error()));
  // Through the staging write: a link planted at the cover's name is replaced, never written through.
  auto written = project_host::write_project_file_atomic(project_path, relative, *bytes, false);
  if (!written) return copy_failure(project_host::display_project_path_error(written.error()));
  return copy_reply(relative, std::nullopt);
}

// The pre-guard refusal of a cover path: a NUL, a root or drive prefix, or
// a ".." component (split at both separators).
bool is_refused_cover_path(std::string_view path) {
  // Callers pass trimmed, non-empty text, which front() below relies on.
  if (path.find('\0') != std::string_view::npos) return true;
  if (path.front() == '/' || path.front() == '\\') return true;
  // A second character ':' is taken as a drive prefix, so "C:cover.png" is refused even without a
  // separator.
  if (path.size() >= 2 && path[1] == ':') return true;
  std::size_t start = 0;
  // Using "<=" also visits the empty component after a trailing separator. For "a/../b" the second
  // component is ".." and the path is refused.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

core::OrderedJson read_preview_blocking(std::string_view project_path, std::string_view cover_image_path) {
  const std::string_view trimmed = core::trim_white_space(cover_image_path);
  if (trimmed.empty()) return preview_failure(kPathEmpty);
  if (is_refused_cover_path(trimmed)) return preview_failure(kPathNotAllowed);
  // The textual refusal above runs first; the guard then resolves the path against the project and
  // gives its own error text.
  auto resolved = project_host::resolve_project_path_or_text(project_path, trimmed);
  if (!resolved) return preview_failure(resolved.error());
  const fs::path file(*resolved);
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return preview_failure(kNotInProject);
  const CoverType* type = cover_type_of(file);
  if (type == nullptr) return preview_failure(kWrongType);
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) return preview_failure(error.message());
  // The size read here is only a first check; it can change before the read below.
  if (size == 0 || size > kCoverPreviewMaxBytes) return preview_failure(kWrongSize);
  // One byte past the limit tells a file that grew since its size was read.
  auto bytes = read_file_head(file, kCoverPreviewMaxBytes + 1);
  if (!bytes) return preview_failure(bytes.error());
  // An empty read also fails here, which covers a file emptied after its size was read.
  if (bytes->empty() || bytes->size() > kCoverPreviewMaxBytes) return preview_failure(kWrongSize);
  if (auto refusal = content_refusal(*bytes)) return preview_failure(*refusal);
  // The media type comes from the extension, while the content check has already confirmed a JPEG
  // or PNG.
  return preview_reply(make_data_url(type->media_type, *bytes), std::nullopt);
}

// Runs reply-building work on the blocking pool; a task that did not
// complete becomes a reply carrying the pool's failure text.
template <class Work, class Failure>
core::OrderedJson on_blocking_pool(Work work, Failure failure) {
  // The task must return a Result, so the reply is wrapped; a reply that itself reports failure
  // still counts as completed.
  auto answer = runtime::run_blocking_task([work = std::move(work)]() -> core::Result<core::OrderedJson> {
    return work();
  });
  if (!answer) return failure(answer.error());
  return std::move(*answer);
}

}  // namespace

core::OrderedJson copy_project_cover_image(std::string_view project_path, const fs::path& source_path) {
  // The project path is copied into an owned string, so the task does not hold a view into the
  // caller's buffer.
  return on_blocking_pool([project = std::string(project_path), source_path] {
    return copy_cover_blocking(project, source_path);
  }, copy_failure);
}

core::OrderedJson pick_project_cover_image(std::string_view project_path) {
  platform::FileDialogRequest request;
  request.title = "Choose Cover Image";
  request.filters.push_back({"Images", {"jpg", "jpeg", "png"}});
  auto chosen = platform::dialog_backend()->open(request);
  if (!chosen) return copy_failure(chosen.error());
  // An empty selection from the dialog means the user closed it without choosing.
  if (chosen->empty()) return copy_failure(kCancelled);
  // Only the first chosen file is used. A dialog answer that is a non-file URL becomes
  // kUrlIsNotAPath and then fails as not found.
  return copy_project_cover_image(project_path, file_path_to_string(chosen->front().native()));
}

core::OrderedJson read_project_cover_preview(std::string_view project_path, std::string_view cover_image_path) {
  return on_blocking_pool([project = std::string(project_path), cover = std::string(cover_image_path)] {
    return read_preview_blocking(project, cover);
  }, preview_failure);
}

}  // namespace talmosk::projects
