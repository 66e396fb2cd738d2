/*
 * Seven chapter storage methods of the sidecar, all stubs of one shape: each ignores its payload
 * and returns method_not_available(call). The answer therefore depends only on the call, never on
 * what the request sent.
 */
#include "backend_worker/chapter_storage_methods.hpp"

namespace talmosk::backend_worker {

// The payload is never read, so even a malformed payload gets the same answer as a valid one.
core::Result<core::Json> scan_project_foundation(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

core::Result<core::Json> get_chapter_storage_info(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

core::Result<core::Json> migrate_chapter_storage(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

core::Result<core::Json> save_chapter_content_store(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

core::Result<core::Json> repair_chapter_variants_from_legacy(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

core::Result<core::Json> assign_chapters_to_book(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

core::Result<core::Json> assign_chapters_to_volume(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

}  // namespace talmosk::backend_worker
