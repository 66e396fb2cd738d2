/*
 * Connects the publication functions to the back-end worker's method table. Each method passes the
 * call's payload to one export, package or admin-client function and returns that function's
 * result unchanged; none of them uses the MethodCall argument. register_worker_methods pairs each
 * handler with its name from runtime::worker_methods and hands the whole table to
 * backend_worker::register_worker_methods.
 */
#include "publication/publication_methods.hpp"

#include "publication/admin_client.hpp"
#include "publication/digital_export.hpp"
#include "publication/publication_package.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::publication {

core::Result<core::Json> worker::export_digital_publication_method(MethodCall&, const core::Json& payload) {
  return export_digital_publication(payload);
}

core::Result<core::Json> worker::build_publication_package_method(MethodCall&, const core::Json& payload) {
  // A payload without a string projectPath fails here, before the package code reads any project
  // files; the other methods, apart from the admin import below, pass their payload on with no
  // check.
  if (!core::string_at(payload, "projectPath")) return core::fail(std::string("projectPath is required."));
  return build_publication_package(payload);
}

core::Result<core::Json> worker::probe_admin_publication_connection_method(MethodCall&, const core::Json& payload) {
  return probe_admin_service(payload);
}

core::Result<core::Json> worker::fetch_publication_novel_snapshot_method(MethodCall&, const core::Json& payload) {
  return fetch_admin_novel_snapshot(payload);
}

core::Result<core::Json> worker::admin_import_publication_method(MethodCall&, const core::Json& payload) {
  // The same projectPath presence check as the package build, made before the admin service is
  // called.
  if (!core::string_at(payload, "projectPath")) return core::fail(std::string("projectPath is required."));
  return import_into_admin_service(payload);
}

core::Result<core::Json> worker::get_publication_import_status_method(MethodCall&, const core::Json& payload) {
  return fetch_admin_import_status(payload);
}

void worker::register_worker_methods() {
  // The table has static storage, so the array still exists after this function returns; each
  // entry pairs a name shared with callers through runtime::worker_methods with its handler.
  static constexpr backend_worker::WorkerMethod kMethods[] = {
      {runtime::worker_methods::kExportDigitalPublication, worker::export_digital_publication_method},
      {runtime::worker_methods::kBuildPublicationPackage, worker::build_publication_package_method},
      {runtime::worker_methods::kProbeAdminPublicationConnection, worker::probe_admin_publication_connection_method},
      {runtime::worker_methods::kFetchPublicationNovelSnapshot, worker::fetch_publication_novel_snapshot_method},
      {runtime::worker_methods::kAdminImportPublication, worker::admin_import_publication_method},
      {runtime::worker_methods::kGetPublicationImportStatus, worker::get_publication_import_status_method},
  };
  // The array's size comes with it, so a row added above is registered with no other change.
  backend_worker::register_worker_methods(kMethods);
}

}  // namespace talmosk::publication
