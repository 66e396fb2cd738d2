// Chapter storage methods of the sidecar: the foundation scan, storage information
// and migration to the split store, content-store saves, legacy variant repair,
// and book and volume assignment. Each reads and writes the project folder
// through the project host's path guard and chapter stores, so the host reads
// back exactly what the worker wrote. Run on the server's method thread.
#pragma once

#include "backend_worker/worker_server.hpp"
#include "chapters/chapter_store_writer.hpp"

namespace talmosk::chapters::worker {

using backend_worker::MethodCall;

// Registers this family's methods with the worker's table; called once at
// the worker's start-up, before it serves.
void register_worker_methods();


core::Result<core::Json> scan_project_foundation(MethodCall& call, const core::Json& payload);
core::Result<core::Json> get_chapter_storage_info(MethodCall& call, const core::Json& payload);
core::Result<core::Json> migrate_chapter_storage(MethodCall& call, const core::Json& payload);
core::Result<core::Json> save_chapter_content_store(MethodCall& call, const core::Json& payload);

// One chapter of a split store saved alone (write_split_store_chapter): the
// payload's `chapter` is a row as the content-store save takes it, for a
// chapter the index already holds. Answers as the content-store save does.
core::Result<core::Json> save_chapter_content(MethodCall& call, const core::Json& payload);

// The body of save_chapter_content for a project path whose read-cache
// entries the caller has already dropped. A save of the project that a killed
// process cut short is finished first, so the save builds on its files.
core::Result<core::Json> save_chapter_content_row(std::string_view project_path, const core::Json& chapter);

// The body of save_chapter_content_store for a project path whose read-cache
// entries the caller has already dropped: finishes a save of the project that
// a killed process cut short (as save_chapter_content_row does), checks the
// rows, then writes them as the chapter list (chapter_store_writer.hpp),
// removing only the chapters `deleted` names (the payload's `deletedChapters`,
// each with what its sender read of it, and `deletedChapterIds`, ids named
// alone).
core::Result<core::Json> save_chapter_content_store_rows(std::string_view project_path, const core::Json& chapters,
                                                         const ChapterDeletions& deleted = {});

core::Result<core::Json> repair_chapter_variants_from_legacy(MethodCall& call, const core::Json& payload);
core::Result<core::Json> assign_chapters_to_book(MethodCall& call, const core::Json& payload);
core::Result<core::Json> assign_chapters_to_volume(MethodCall& call, const core::Json& payload);

}  // namespace talmosk::chapters::worker
