// The commands that hand a project's chapter storage to the back-end worker:
// the storage report and the migration to the split store, the content-store
// save, the repair of chapter bodies from the legacy store, and the book and
// volume assignments.
//
// Each sends one worker method with exactly the params listed at its
// function, `projectPath` passed on as received (the worker judges it), and
// goes the one forwarding road (worker_forwarding.hpp): a worker failure is
// the command's error text unchanged; a success first drops the project's
// read caches, then answers. The host never reads the worker's result.
//
// No state; call from a task thread (the exchange runs on the blocking pool).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::studio_commands {

// `get_chapter_storage_info` {projectPath}: the worker's result itself.
core::Result<core::Json> get_chapter_storage_info_command(std::string_view project_path);

// `migrate_chapter_storage` {projectPath}: {"success": true, "result"}.
core::Result<core::Json> migrate_chapter_storage_command(std::string_view project_path);

// `save_chapter_content_store` {projectPath, chapters}: the success envelope.
// "chapters must be a JSON array." when `chapters` is anything else; the
// worker is then not called.
core::Result<core::Json> save_chapter_content_store_command(std::string_view project_path,
                                                            const core::Json& chapters);

// `repair_chapter_variants_from_legacy` {projectPath}: the success envelope.
core::Result<core::Json> repair_chapter_variants_from_legacy_command(std::string_view project_path);

// `assign_chapters_to_book` {projectPath, chapterIds, bookId}: the success
// envelope.
core::Result<core::Json> assign_chapters_to_book_command(std::string_view project_path,
                                                         const std::vector<std::string>& chapter_ids,
                                                         std::string_view book_id);

// `assign_chapters_to_volume` {projectPath, chapterIds, volumeId}: the
// success envelope; no volume id is sent as null (the chapters leave their
// volume).
core::Result<core::Json> assign_chapters_to_volume_command(std::string_view project_path,
                                                           const std::vector<std::string>& chapter_ids,
                                                           const std::optional<std::string>& volume_id);

}  // namespace talmosk::studio_commands
