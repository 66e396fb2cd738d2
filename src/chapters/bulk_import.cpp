// Bulk import: one manuscript file split into chapter records, run through
// the intake graph like a supervised intake.
#include <filesystem>

#include "chapters/commands.hpp"
#include "chapters/manuscript_parser.hpp"
#include "core/files.hpp"
#include "platform/dialogs.hpp"
#include "projects/dialog_paths.hpp"
#include "provider/wire/envelopes.hpp"
#include "supervisor/intake_graph.hpp"

namespace talmosk::chapters {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBulkImportProjectId = "bulk_import";

core::Json bulk_import_failure(std::string error) { return core::Json{{"success", false}, {"error", std::move(error)}}; }

// The reply object before it is unwrapped; a failure of the intake session
// is the command's own error.
core::Result<core::Json> bulk_import_reply() {
  platform::FileDialogRequest request;
  request.title = "Bulk Import Novel";
  request.filters = {{"Text", {"txt", "md"}}};
  auto chosen = platform::dialog_backend()->open(request);
  if (!chosen) return bulk_import_failure(chosen.error());
  if (chosen->empty()) return bulk_import_failure("Import cancelled.");
  const fs::path file = projects::file_path_to_string(chosen->front().native());
  auto content = core::read_utf8_file(file);
  if (!content) return bulk_import_failure(content.error());
  const std::string file_name = file.has_filename() ? core::path_text(file.filename()) : std::string("import.txt");

  supervisor::IntakeStartInput intake;
  intake.project_id = std::string(kBulkImportProjectId);
  intake.project_path = file.has_parent_path() ? core::path_text(file.parent_path()) : std::string();
  intake.manuscript_path = core::path_text(file);
  auto started = supervisor::start_intake_session_state(intake);
  if (!started) return core::fail(started.error());

  auto parsed = parse_manuscript_chapters(*content, std::nullopt);
  core::Json reply = parsed ? std::move(*parsed) : bulk_import_failure(parsed.error());
  reply["fileName"] = file_name;

  if (const core::Json* state = core::find_key(*started, "state")) {
    if (auto read = supervisor::read_intake_graph_state(*state)) {
      auto advanced = supervisor::advance_intake_session_state(std::move(*read), supervisor::IntakeNodeId::process_chunks);
      if (!advanced) return core::fail(advanced.error());
    }
  }
  return reply;
}

}  // namespace

core::Result<core::Json> bulk_import() {
  auto reply = bulk_import_reply();
  if (!reply) return core::fail(reply.error());
  return provider::unwrap_success_envelope(std::move(*reply));
}

}  // namespace talmosk::chapters
