/*
 * Writes one project file and builds the chapter-bodies reply, each on a blocking task. A write of
 * settings.json holding an object goes through the settings writer with secrets stripped. Any
 * other text goes through the atomic project write with a forced backup, after which the project
 * read cache is cleared. Chapter bodies are appended as text straight into a reply buffer.
 */
#include "projects/commands.hpp"

#include <optional>

#include "core/unicode.hpp"
#include "platform/settings_secrets.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/files/project_writes.hpp"
#include "runtime/blocking_tasks.hpp"
#include "runtime/worker_calls.hpp"
#include "secrets/settings_file.hpp"

namespace talmosk::projects {
namespace {

using core::Json;

// The settings object the text holds, when it holds one.
std::optional<Json> settings_object(std::string_view relative_path, std::string_view content) {
  // A settings text that is not a JSON object falls through to the plain write below.
  if (relative_path != secrets::kSettingsFile) return std::nullopt;
  auto parsed = core::parse_json(content);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

core::Result<Json> write_file_body(std::string_view project_path, std::string_view relative_path,
                                   std::string_view content) {
  if (auto settings = settings_object(relative_path, content)) {
    // Secrets are stripped from the object before it reaches disk.
    auto backup = secrets::write_settings_document(project_path, platform::strip_settings_secrets(std::move(*settings)));
    if (!backup) return core::fail(backup.error());
    return project_host::backup_reply(*backup);
  }
  auto backup = project_host::write_project_file_atomic(project_path, relative_path, content, /*force_backup=*/true);
  if (!backup) return core::fail(project_host::display_project_path_error(backup.error()));
  project_host::invalidate_project_read_cache(project_path);
  return project_host::backup_reply(*backup);
}

}  // namespace

core::Result<Json> write_project_file(std::string_view project_path, std::string_view relative_path,
                                      std::string_view content) {
  std::string path(project_path);
  // The lambda owns copies of the three texts rather than holding the caller's views.
  auto written = runtime::run_blocking_command_task(
      [path, relative = std::string(relative_path), text = std::string(content)] {
        return write_file_body(path, relative, text);
      });
  // The runtime caches are invalidated only after a successful write.
  if (written) runtime::invalidate_project_read_caches(path);
  return written;
}

core::Result<core::JsonReply> load_chapter_bodies(std::string_view project_path, std::vector<std::string> chapter_ids) {
  if (core::is_blank(project_path)) return core::fail("projectPath is required.");
  // Written straight into the reply's text: the bodies are never held as a
  // JSON value, and the text is written once.
  auto reply = runtime::run_blocking_task(
      [path = std::string(project_path), ids = std::move(chapter_ids)]() -> core::Result<std::string> {
        // The reply is built as {"chapters":<rows>,"success":true} by appending into a buffer
        // taken from core.
        std::string text = core::take_reply_buffer();
        text.append("{\"chapters\":");
        // On failure the half-built text is dropped and the chapter store's error is returned.
        if (auto rows = project_host::append_chapter_rows_text_by_ids(path, ids, text); !rows) {
          return core::fail(std::move(rows.error()));
        }
        text.append(",\"success\":true}");
        return text;
      });
  if (!reply) return core::fail(std::move(reply.error()));
  return core::JsonReply::written(std::move(*reply));
}

}  // namespace talmosk::projects
