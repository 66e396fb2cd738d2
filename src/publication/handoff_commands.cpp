// The admin hand-off commands: the connection probe, the novel snapshot, the
// package build, the import and its status. The host checks the admin
// address, reads the token for the one call, gathers what the worker needs
// and stores what comes back; the worker does all talking to the service.
#include <functional>
#include <utility>

#include "core/clock.hpp"
#include "db/project_manifest.hpp"
#include "db/publication.hpp"
#include "db/review_issues.hpp"
#include "platform/provider_secrets.hpp"
#include "provider/wire/envelopes.hpp"
#include "publication/admin_url.hpp"
#include "publication/commands.hpp"
#include "publication/run_record.hpp"
#include "runtime/method_names.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::publication {
namespace {

namespace methods = runtime::worker_methods;

// The keychain's own error text is appended after this prefix, so the message names both the
// missing token and the reason the read failed.
constexpr std::string_view kTokenMissing = "Admin publication token not found in OS keychain: ";

// The token for one call; never kept beyond it.
core::Result<std::string> read_admin_token() {
  // The token is read again for each command and is handed to the worker in that one request only.
  auto token = platform::load_keychain_secret(platform::kAdminPublicationSecretRef);
  if (!token) return core::fail(std::string(kTokenMissing) + token.error());
  return token;
}

// What the package build and the import share.
struct PublicationRequestArgs {
  // Each field maps to one key of the request that gather_publication_request builds, and an
  // absent field becomes a JSON null rather than a missing key.
  std::optional<std::string> visibility;
  std::optional<std::string> target_novel_id;
  std::optional<bool> replace_existing_chapters;
  std::optional<std::string> requested_by_local_profile_id;
  std::optional<bool> integrity_blocked;
  std::optional<std::vector<std::string>> chapter_ids;
  std::optional<std::vector<core::Json>> studio_chapters;
  std::optional<std::vector<core::Json>> admin_chapter_mappings;
};

// A publication request with the project it belongs to.
struct GatheredRequest {
  // Kept next to the request so the caller can still store results under this id after the request
  // has been moved into the worker call.
  std::string project_id;
  core::Json request;
};

// The project id, the open review issues, `before_mappings` (the import
// reads its token there), then the mappings: the caller's, else the stored
// mappings of the target novel, else null. Answers the ten keys of a
// publication request, or the first failure.
core::Result<GatheredRequest> gather_publication_request(db::AppDb& db, std::string_view project_path,
                                                         const PublicationRequestArgs& args,
                                                         const std::function<core::Result<void>()>& before_mappings) {
  // The steps run in a fixed order and the first failure returns. A path without a project id, or
  // a failed issue listing, stops the command before `before_mappings` runs, so the import never
  // touches the keychain in those cases.
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  auto issues = db::list_open_review_issues(db, *project_id);
  if (!issues) return core::fail(issues.error());
  if (auto ready = before_mappings(); !ready) return core::fail(ready.error());
  // The caller's mappings win whenever the optional is set, even when its vector is empty. For
  // example, an empty list is sent as `[]` and the stored mappings are not consulted; only an
  // unset optional falls back to the database.
  core::Json mappings = nullptr;
  if (args.admin_chapter_mappings) {
    mappings = *args.admin_chapter_mappings;
  } else {
    auto stored = db::find_novel_chapter_mappings(db, *project_id, args.target_novel_id);
    if (!stored) return core::fail(stored.error());
    // The lookup can succeed without finding anything; in that case `mappings` stays null.
    if (*stored) mappings = std::move(**stored);
  }
  // The ten keys are the same for the build and the import. `projectPath` is the path as given,
  // not the project id read from it.
  core::Json request = {{"adminChapterMappings", std::move(mappings)},
                        {"chapterIds", core::value_or_null(args.chapter_ids)},
                        {"integrityBlocked", core::value_or_null(args.integrity_blocked)},
                        {"projectPath", project_path},
                        {"replaceExistingChapters", core::value_or_null(args.replace_existing_chapters)},
                        {"requestedByLocalProfileId", core::text_or_null(args.requested_by_local_profile_id)},
                        {"reviewIssues", core::Json(std::move(*issues))},
                        {"studioChapters", core::value_or_null(args.studio_chapters)},
                        {"targetNovelId", core::text_or_null(args.target_novel_id)},
                        {"visibility", core::text_or_null(args.visibility)}};
  return GatheredRequest{std::move(*project_id), std::move(request)};
}

// Stores a reply's `record` as the project's hand-off, before `success` is looked at.
core::Result<void> store_reply_record(db::AppDb& db, std::string_view project_id, const core::Json& reply) {
  // A reply without `record`, or with a null `record`, stores nothing and counts as success.
  const core::Json* record = core::find_key(reply, "record");
  if (!record || record->is_null()) return {};
  // The upsert writes this record as the project's hand-off, replacing whatever was stored before.
  if (auto stored = db::upsert_publication_handoff(db, project_id, *record); !stored) return core::fail(stored.error());
  return {};
}

}  // namespace

// The probe needs no database or project. The address is checked before the keychain read, so a
// bad address fails without touching the keychain.
core::Result<core::Json> probe_admin_publication_connection_command(std::string_view admin_base_url) {
  if (auto checked = check_admin_base_url(admin_base_url); !checked) return core::fail(checked.error());
  auto token = read_admin_token();
  if (!token) return core::fail(token.error());
  auto reply = runtime::call_backend_worker_async(
      methods::kProbeAdminPublicationConnection,
      core::Json{{"adminAuthToken", std::move(*token)}, {"adminBaseUrl", admin_base_url}});
  if (!reply) return core::fail(reply.error());
  // The raw worker reply is passed to provider::unwrap_ok_envelope, and whatever that returns is
  // this command's result.
  return provider::unwrap_ok_envelope(std::move(*reply));
}

core::Result<core::Json> fetch_publication_novel_snapshot_command(db::AppDb& db, std::string_view project_path,
                                                                  std::string_view admin_base_url,
                                                                  std::string_view novel_id) {
  // The project id is read before the address is checked, so a bad path fails first even when the
  // address is also bad.
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  if (auto checked = check_admin_base_url(admin_base_url); !checked) return core::fail(checked.error());
  auto token = read_admin_token();
  if (!token) return core::fail(token.error());
  auto reply = runtime::call_backend_worker_async(
      methods::kFetchPublicationNovelSnapshot,
      core::Json{{"adminAuthToken", std::move(*token)}, {"adminBaseUrl", admin_base_url}, {"novelId", novel_id}});
  if (!reply) return core::fail(reply.error());
  // A reply that reports a failure must not replace a good snapshot.
  if (auto failure = reported_failure_text(*reply)) return core::fail(std::move(*failure));
  // The fetch time comes from the local clock after the reply arrives, not from the service.
  const std::string fetched_at = core::get_unix_time_ms();
  const core::Json* novel = core::find_key(*reply, "novel");
  // The id the service reports wins over the requested one. If the reply has no `novel` object, or
  // that object has no string `id`, the snapshot is saved under `novel_id` as requested.
  const auto reply_novel_id = novel ? core::string_at(*novel, "id") : std::nullopt;
  auto saved = db::save_publication_target_snapshot(db, *project_id, admin_base_url,
                                                    reply_novel_id.value_or(std::string(novel_id)), fetched_at, *reply);
  if (!saved) return core::fail(saved.error());
  // Answers the saved snapshot row together with the untouched worker reply.
  return core::Json{{"success", true}, {"snapshot", std::move(*saved)}, {"response", std::move(*reply)}};
}

core::Result<core::Json> build_publication_package_command(
    db::AppDb& db, std::string_view project_path, const std::optional<std::string>& visibility,
    const std::optional<std::string>& target_novel_id, std::optional<bool> replace_existing_chapters,
    const std::optional<std::string>& requested_by_local_profile_id, std::optional<bool> integrity_blocked,
    const std::optional<std::vector<std::string>>& chapter_ids,
    const std::optional<std::vector<core::Json>>& studio_chapters,
    const std::optional<std::vector<core::Json>>& admin_chapter_mappings,
    const std::optional<core::Json>& publish_plan) {
  // Taken before gathering, so the recorded run spans the database reads as well as the worker
  // call.
  const std::string started_at = core::get_unix_time_ms();
  auto gathered = gather_publication_request(
      db, project_path,
      {visibility, target_novel_id, replace_existing_chapters, requested_by_local_profile_id, integrity_blocked,
       chapter_ids, studio_chapters, admin_chapter_mappings},
      [] { return core::Result<void>(); });
  if (!gathered) return core::fail(gathered.error());
  // The page reads the preview for its contents and counts; the texts stay on disk.
  gathered->request["withChapterTexts"] = false;
  auto reply = runtime::call_backend_worker_async(methods::kBuildPublicationPackage, std::move(gathered->request));
  if (!reply) return core::fail(reply.error());
  // The reply is normalized before it is recorded, so a reply that fails normalization leaves no
  // run record.
  auto result = normalize_publication_result(std::move(*reply));
  if (!result) return core::fail(result.error());
  // The run is recorded under the kind "build_package", with the start time taken above and an
  // optional plan.
  record_planned_publication_run(db, gathered->project_id, publish_plan, "build_package", *result, started_at);
  return result;
}

core::Result<core::Json> admin_import_publication_command(
    db::AppDb& db, std::string_view project_path, std::string_view admin_base_url,
    const std::optional<std::string>& visibility, const std::optional<std::string>& target_novel_id,
    std::optional<bool> replace_existing_chapters, const std::optional<std::string>& requested_by_local_profile_id,
    std::optional<bool> integrity_blocked, const std::optional<std::vector<std::string>>& chapter_ids,
    const std::optional<std::vector<core::Json>>& studio_chapters,
    const std::optional<std::vector<core::Json>>& admin_chapter_mappings,
    const std::optional<core::Json>& publish_plan) {
  const std::string started_at = core::get_unix_time_ms();
  // The lambda fills this in only after the project id and open issues were read; if gathering
  // fails before that, the string stays empty and is never sent.
  std::string token;
  auto gathered = gather_publication_request(
      db, project_path,
      {visibility, target_novel_id, replace_existing_chapters, requested_by_local_profile_id, integrity_blocked,
       chapter_ids, studio_chapters, admin_chapter_mappings},
      [&]() -> core::Result<void> {
        if (auto checked = check_admin_base_url(admin_base_url); !checked) return core::fail(checked.error());
        auto read = read_admin_token();
        if (!read) return core::fail(read.error());
        token = std::move(*read);
        return {};
      });
  if (!gathered) return core::fail(gathered.error());
  // Added after gathering, giving the import request twelve keys against the build's eleven (its
  // ten plus `withChapterTexts`).
  gathered->request["adminAuthToken"] = std::move(token);
  gathered->request["adminBaseUrl"] = admin_base_url;
  auto reply = runtime::call_backend_worker_async(methods::kAdminImportPublication, std::move(gathered->request));
  if (!reply) return core::fail(reply.error());
  // The project id is still intact here, even though the request beside it was moved into the
  // worker call.
  const std::string& project_id = gathered->project_id;
  // The record is stored before normalizing, so a record sent alongside a failed import is kept
  // even when the command then fails.
  if (auto stored = store_reply_record(db, project_id, *reply); !stored) return core::fail(stored.error());
  auto result = normalize_publication_result(std::move(*reply));
  if (!result) return core::fail(result.error());
  // The run is recorded under the kind "admin_import", with the same start time as the gathering.
  record_planned_publication_run(db, project_id, publish_plan, "admin_import", *result, started_at);
  return result;
}

core::Result<core::Json> get_publication_import_status_command(db::AppDb& db, std::string_view project_path,
                                                               std::string_view admin_base_url,
                                                               const std::optional<std::string>& import_id) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  // The lookup can succeed with no row; that case sends null as `existingRecord` and offers no
  // stored import id.
  auto existing = db::get_publication_handoff_row(db, *project_id);
  if (!existing) return core::fail(existing.error());
  // An explicit import id wins. Otherwise the stored row's `importId` string is used, and with
  // neither, `importId` is sent as null.
  std::optional<std::string> chosen = import_id;
  if (!chosen && *existing) chosen = core::string_at(**existing, "importId");
  // Here the database reads come before the address check, so a project problem is reported ahead
  // of a bad address.
  if (auto checked = check_admin_base_url(admin_base_url); !checked) return core::fail(checked.error());
  auto token = read_admin_token();
  if (!token) return core::fail(token.error());
  auto reply = runtime::call_backend_worker_async(methods::kGetPublicationImportStatus,
                                                  core::Json{{"adminAuthToken", std::move(*token)},
                                                             {"adminBaseUrl", admin_base_url},
                                                             {"existingRecord", core::value_or_null(*existing)},
                                                             {"importId", core::text_or_null(chosen)},
                                                             {"projectPath", project_path}});
  if (!reply) return core::fail(reply.error());
  // Any record in the status reply replaces the stored hand-off before the reply is normalized
  // into the result.
  if (auto stored = store_reply_record(db, *project_id, *reply); !stored) return core::fail(stored.error());
  return normalize_publication_result(std::move(*reply));
}

}  // namespace talmosk::publication
