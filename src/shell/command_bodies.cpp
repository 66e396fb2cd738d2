/*
 * Turns each command into one uniform call: a body receives the CommandContext and the parsed
 * CommandArgs, reads its named arguments with the typed accessors (text, optional_text, flag,
 * json, list and the numeric ones) and forwards them to the function that does the work, whose
 * result becomes the Answer. Bodies that need the database pass context.db, and the rest leave the
 * context unnamed. Two inputs are parsed up front and, when unreadable, answered with an
 * invalid-arguments failure before any work starts. The bodies hold no state of their own.
 */
#include "shell/command_bodies.hpp"

#include "commands/chapter_transfer.hpp"
#include "commands/cover_images.hpp"
#include "commands/default_projects_root.hpp"
#include "commands/manuscript_parser.hpp"
#include "commands/paths.hpp"
#include "commands/project_creation.hpp"
#include "commands/project_files.hpp"
#include "commands/project_import.hpp"
#include "commands/project_open.hpp"
#include "commands/project_scan.hpp"
#include "provider/catalog.hpp"
#include "provider/locale_catalog.hpp"
#include "runtime/chapter_abort_registry.hpp"
#include "shell/shell_commands.hpp"
#include "studio_commands/backup_commands.hpp"
#include "studio_commands/batch_run_commands.hpp"
#include "studio_commands/chapter_storage_commands.hpp"
#include "studio_commands/foundation_scan.hpp"
#include "studio_commands/launch_switches.hpp"
#include "studio_commands/library_commands.hpp"
#include "studio_commands/operational_snapshot.hpp"
#include "studio_commands/profile_commands.hpp"
#include "studio_commands/project_file_commands.hpp"
#include "studio_commands/project_health.hpp"
#include "studio_commands/proposal_storage_commands.hpp"
#include "studio_commands/queue_batch_commands.hpp"
#include "studio_commands/queue_job_commands.hpp"
#include "studio_commands/run_trace_commands.hpp"
#include "studio_commands/secret_commands.hpp"
#include "studio_commands/settings_commands.hpp"
#include "studio_commands/workspace_load.hpp"
#include "studio_commands/workspace_save.hpp"

namespace talmosk::shell::bodies {

namespace sc = studio_commands;

namespace {

// A `strings` argument, already checked to hold only strings.
std::vector<std::string> text_list(const CommandArgs& args, std::string_view key) {
  // When the argument is absent this yields an empty vector, so callers see no difference between
  // a missing list and an empty one. Each element is taken with get<std::string>, relying on that
  // earlier check rather than testing the type here.
  std::vector<std::string> texts;
  for (const core::Json& text : args.list(key).value_or(std::vector<core::Json>{})) {
    texts.push_back(text.get<std::string>());
  }
  return texts;
}

}  // namespace

// The shell:: qualifier matters: unqualified, name lookup would stop at this body itself in
// bodies, whose two parameters the empty call does not match.
Answer list_sqlite_migrations(CommandContext&, const CommandArgs&) { return shell::list_sqlite_migrations(); }

// Like the body above, it ignores both parameters and answers whatever the shell-level status
// function returns.
Answer get_backend_worker_status(CommandContext&, const CommandArgs&) { return shell::get_backend_worker_status(); }

// Takes the single argument name and leaves its meaning to commands::get_path.
Answer get_path(CommandContext&, const CommandArgs& args) { return commands::get_path(args.text("name")); }

// The project folder and the relative path travel as separate texts and are neither combined nor
// checked here.
Answer read_project_file(CommandContext&, const CommandArgs& args) {
  return commands::read_project_file(args.text("projectPath"), args.text("relativePath"));
}

Answer reveal_project_file(CommandContext&, const CommandArgs& args) {
  return commands::reveal_project_file(args.text("projectPath"), args.text("relativePath"));
}

Answer import_project_to_studio_folder(CommandContext&, const CommandArgs& args) {
  // The input object is read before anything else, so a malformed one ends the call here with a
  // text naming the argument input and this command, and no import begins.
  auto input = commands::read_import_project_input(args.json("input"));
  if (!input) return core::fail(invalid_args_text("input", "import_project_to_studio_folder", input.error()));
  // The import's result is wrapped in core::Json to form the Answer.
  return core::Json(commands::import_project_to_studio_folder(*input));
}

Answer pick_project_cover_image(CommandContext&, const CommandArgs& args) {
  // The three cover-image bodies each wrap their callee's result in core::Json, as the import body
  // does.
  return core::Json(commands::pick_project_cover_image(args.text("projectPath")));
}

Answer copy_project_cover_image(CommandContext&, const CommandArgs& args) {
  return core::Json(commands::copy_project_cover_image(args.text("projectPath"), args.text("sourcePath")));
}

Answer read_project_cover_preview(CommandContext&, const CommandArgs& args) {
  return core::Json(commands::read_project_cover_preview(args.text("projectPath"), args.text("coverImagePath")));
}

Answer save_project(CommandContext&, const CommandArgs& args) {
  // Same guard as the import body, on the argument data: an unreadable project never reaches
  // commands::save_project.
  auto input = commands::read_save_project_input(args.json("data"));
  if (!input) return core::fail(invalid_args_text("data", "save_project", input.error()));
  return commands::save_project(*input);
}

// The bodies from here to parse_chapters take no arguments at all, except scan_project_folders.
Answer get_default_projects_root(CommandContext&, const CommandArgs&) { return commands::get_default_projects_root(); }

Answer list_local_project_scan_roots(CommandContext&, const CommandArgs&) {
  return commands::list_local_project_scan_roots();
}

Answer scan_project_folders(CommandContext&, const CommandArgs& args) {
  // rootPath is passed on as given, with no check here.
  return commands::scan_project_folders(args.text("rootPath"));
}

Answer open_project(CommandContext&, const CommandArgs&) { return commands::open_project(); }

Answer pick_import_folder(CommandContext&, const CommandArgs&) { return commands::pick_import_folder(); }

Answer parse_chapters(CommandContext&, const CommandArgs& args) {
  // The optional text is kept in a named local so that the string_view handed on points into a
  // string that lives through the whole call; a view of the temporary returned by optional_text
  // would dangle. An absent regexPattern becomes nullopt.
  const std::optional<std::string> pattern = args.optional_text("regexPattern");
  return commands::parse_chapters(args.text("content"),
                                  pattern ? std::optional<std::string_view>(*pattern) : std::nullopt);
}

Answer import_chapter(CommandContext&, const CommandArgs&) { return commands::import_chapter(); }

Answer export_chapters(CommandContext&, const CommandArgs& args) {
  const std::optional<std::string> export_path = args.optional_text("exportPath");
  const std::optional<std::string> project_path = args.optional_text("projectPath");
  std::optional<std::vector<std::string>> ids;
  // ids is left nullopt when chapterIds is absent and becomes an empty vector when the list is
  // empty, so the callee can tell the two apart, unlike with text_list.
  if (auto listed = args.list("chapterIds")) {
    ids.emplace();
    for (const core::Json& id : *listed) ids->push_back(id.get<std::string>());
  }
  // exportPath and projectPath use the same named-local pattern as parse_chapters to keep their
  // views valid.
  return commands::export_chapters(args.json("chapters"), args.value("options"),
                                   export_path ? std::optional<std::string_view>(*export_path) : std::nullopt,
                                   project_path ? std::optional<std::string_view>(*project_path) : std::nullopt, ids);
}

Answer abort_native_chapter_production_command(CommandContext&, const CommandArgs& args) {
  // Only runId is taken, and the abort goes to the runtime without touching context.db.
  return runtime::abort_chapter_production_run(args.text("runId"));
}

// Unlike the database bodies that follow, it is not handed context.db.
Answer init_app_database(CommandContext&, const CommandArgs&) { return sc::init_app_database(); }

Answer list_project_library(CommandContext& context, const CommandArgs&) {
  // From here, the library, profile, run-trace and setting bodies pass context.db, the database
  // the context was built with, as their first argument.
  return sc::list_project_library(context.db);
}

Answer upsert_project_library_entry(CommandContext& context, const CommandArgs& args) {
  return sc::upsert_project_library_entry(context.db, args.json("entry"));
}

Answer get_local_user_profile_command(CommandContext& context, const CommandArgs&) {
  return sc::get_local_user_profile_command(context.db);
}

Answer save_local_user_profile_command(CommandContext& context, const CommandArgs& args) {
  return sc::save_local_user_profile_command(context.db, args.json("profile"));
}

Answer reset_local_user_profile_command(CommandContext& context, const CommandArgs&) {
  return sc::reset_local_user_profile_command(context.db);
}

Answer list_run_traces(CommandContext& context, const CommandArgs& args) {
  // limit is passed on still optional, and no default is chosen here.
  return sc::list_run_traces(context.db, args.text("projectId"), args.optional_i64("limit"));
}

Answer set_debug_full_run_traces_command(CommandContext& context, const CommandArgs& args) {
  return sc::set_debug_full_run_traces_command(context.db, args.flag("enabled"));
}

Answer set_native_chapter_production_command(CommandContext& context, const CommandArgs& args) {
  return sc::set_native_chapter_production_setting(context.db, args.flag("enabled"));
}

Answer set_native_provider_http_command(CommandContext& context, const CommandArgs& args) {
  return sc::set_native_provider_http_command(context.db, args.flag("enabled"));
}

Answer delete_project_from_library(CommandContext& context, const CommandArgs& args) {
  // deleteFolder is likewise passed as an optional flag, so an absent one stays distinguishable
  // from false.
  return sc::delete_project_from_library(context.db, args.text("projectId"), args.optional_flag("deleteFolder"));
}

Answer get_launch_security_settings_command(CommandContext& context, const CommandArgs&) {
  return sc::get_launch_security_settings_command(context.db);
}

Answer set_share_rich_dev_traces_command(CommandContext& context, const CommandArgs& args) {
  return sc::set_share_rich_dev_traces_command(context.db, args.flag("enabled"));
}

Answer purge_debug_run_traces_command(CommandContext& context, const CommandArgs&) {
  return sc::purge_debug_run_traces_command(context.db);
}

Answer export_dev_traces_for_corpus_command(CommandContext& context, const CommandArgs& args) {
  return sc::export_dev_traces_for_corpus_command(context.db, args.text("projectId"), args.value("filters"),
                                                  args.optional_i64("limit"));
}

// The backup bodies take only the project folder (plus a relative path for restore and an optional
// per-file cap for prune) and no database.
Answer list_project_backups_command(CommandContext&, const CommandArgs& args) {
  return sc::list_project_backups_command(args.text("projectPath"));
}

Answer list_project_backups_grouped(CommandContext&, const CommandArgs& args) {
  return sc::list_project_backups_grouped(args.text("projectPath"));
}

Answer restore_project_backup(CommandContext&, const CommandArgs& args) {
  return sc::restore_project_backup(args.text("projectPath"), args.text("relativePath"));
}

Answer prune_project_backups_command(CommandContext&, const CommandArgs& args) {
  return sc::prune_project_backups_command(args.text("projectPath"), args.optional_u64("maxPerFile"));
}

Answer compute_project_health(CommandContext&, const CommandArgs& args) {
  return sc::compute_project_health_command(args.text("projectPath"));
}

Answer get_project_operational_snapshot(CommandContext& context, const CommandArgs& args) {
  // Besides the database and both project identifiers, the snapshot receives
  // sc::scan_project_foundation itself, the same function the scan_project_foundation body calls,
  // so both go through one scan.
  return sc::get_project_operational_snapshot(context.db, args.text("projectId"), args.text("projectPath"),
                                              sc::scan_project_foundation);
}

Answer save_provider_secret_command(CommandContext&, const CommandArgs& args) {
  // accountId follows the named-local pattern so its string_view stays valid during the call; when
  // absent it becomes nullopt.
  const std::optional<std::string> account = args.optional_text("accountId");
  return sc::save_provider_secret_command(args.text("providerId"), args.text("secret"),
                                          account ? std::optional<std::string_view>(*account) : std::nullopt);
}

// Secrets are addressed by secretRef here, but by providerId when saved.
Answer provider_secret_configured(CommandContext&, const CommandArgs& args) {
  return sc::provider_secret_configured(args.text("secretRef"));
}

Answer delete_provider_secret_command(CommandContext&, const CommandArgs& args) {
  return sc::delete_provider_secret_command(args.text("secretRef"));
}

Answer clear_all_provider_secrets_command(CommandContext& context, const CommandArgs& args) {
  // extraSecretRefs keeps the absent-versus-empty distinction, as chapterIds does in
  // export_chapters. This is the only secret body that uses the database.
  std::optional<std::vector<std::string>> extra;
  if (auto refs = args.list("extraSecretRefs")) {
    extra.emplace();
    for (const core::Json& ref : *refs) extra->push_back(ref.get<std::string>());
  }
  return sc::clear_all_provider_secrets_command(context.db, extra);
}

Answer save_admin_publication_token_command(CommandContext&, const CommandArgs& args) {
  return sc::save_admin_publication_token_command(args.text("secret"));
}

Answer delete_admin_publication_token_command(CommandContext&, const CommandArgs&) {
  return sc::delete_admin_publication_token_command();
}

Answer read_project_settings_sanitized(CommandContext&, const CommandArgs& args) {
  // The settings bodies take the project folder only, plus the settings object when writing.
  return sc::read_project_settings_sanitized(args.text("projectPath"));
}

Answer write_project_settings_sanitized(CommandContext&, const CommandArgs& args) {
  return sc::write_project_settings_sanitized(args.text("projectPath"), args.json("settings"));
}

Answer migrate_project_settings_secrets(CommandContext&, const CommandArgs& args) {
  return sc::migrate_project_settings_secrets(args.text("projectPath"));
}

Answer load_project_workspace(CommandContext&, const CommandArgs& args) {
  return sc::load_project_workspace(args.text("projectPath"));
}

Answer save_project_workspace(CommandContext&, const CommandArgs& args) {
  // files is passed on as raw JSON, and its shape is not checked in this body.
  return sc::save_project_workspace(args.text("projectPath"), args.json("files"));
}

Answer write_project_file(CommandContext&, const CommandArgs& args) {
  return sc::write_project_file(args.text("projectPath"), args.text("relativePath"), args.text("content"));
}

Answer load_chapter_bodies(CommandContext&, const CommandArgs& args) {
  // Through text_list, an absent chapterIds loads with an empty id list.
  return sc::load_chapter_bodies(args.text("projectPath"), text_list(args, "chapterIds"));
}

Answer scan_project_foundation(CommandContext&, const CommandArgs& args) {
  return sc::scan_project_foundation(args.text("projectPath"));
}

Answer get_proposal_storage_migration_info_command(CommandContext&, const CommandArgs& args) {
  return sc::get_proposal_storage_migration_info_command(args.text("projectPath"));
}

Answer plan_proposal_storage_migration_command(CommandContext&, const CommandArgs& args) {
  return sc::plan_proposal_storage_migration_command(args.text("projectPath"));
}

Answer migrate_proposal_storage_command(CommandContext&, const CommandArgs& args) {
  // An absent dryRun is passed as false, whereas deleteFolder above is left optional for its
  // callee to default.
  return sc::migrate_proposal_storage_command(args.text("projectPath"), args.optional_flag("dryRun").value_or(false));
}

Answer export_pending_proposals_bundle_command(CommandContext&, const CommandArgs& args) {
  return sc::export_pending_proposals_bundle_command(args.text("projectPath"));
}

Answer import_pending_proposals_bundle_command(CommandContext&, const CommandArgs& args) {
  return sc::import_pending_proposals_bundle_command(args.text("projectPath"),
                                                     args.optional_flag("dryRun").value_or(false));
}

Answer get_chapter_storage_info_command(CommandContext&, const CommandArgs& args) {
  return sc::get_chapter_storage_info_command(args.text("projectPath"));
}

Answer migrate_chapter_storage_command(CommandContext&, const CommandArgs& args) {
  return sc::migrate_chapter_storage_command(args.text("projectPath"));
}

Answer save_chapter_content_store_command(CommandContext&, const CommandArgs& args) {
  return sc::save_chapter_content_store_command(args.text("projectPath"), args.json("chapters"));
}

Answer repair_chapter_variants_from_legacy_command(CommandContext&, const CommandArgs& args) {
  return sc::repair_chapter_variants_from_legacy_command(args.text("projectPath"));
}

Answer assign_chapters_to_book_command(CommandContext&, const CommandArgs& args) {
  // Both assignment bodies read chapterIds through text_list, so a missing list reaches the callee
  // as an empty one.
  return sc::assign_chapters_to_book_command(args.text("projectPath"), text_list(args, "chapterIds"),
                                             args.text("bookId"));
}

Answer assign_chapters_to_volume_command(CommandContext&, const CommandArgs& args) {
  // No named local is needed here: the optional string is passed straight through, and a temporary
  // lives until the end of the full expression, which covers the call.
  return sc::assign_chapters_to_volume_command(args.text("projectPath"), text_list(args, "chapterIds"),
                                               args.optional_text("volumeId"));
}

Answer list_queue_jobs(CommandContext& context, const CommandArgs& args) {
  // Listing, upserting, cancelling, clearing and recovering queue jobs use context.db; preparing a
  // batch and the run-control bodies further down do not.
  return sc::list_queue_jobs(context.db, args.text("projectId"));
}

Answer upsert_queue_job(CommandContext& context, const CommandArgs& args) {
  return sc::upsert_queue_job(context.db, args.json("job"));
}

Answer queue_prepare_batch(CommandContext&, const CommandArgs& args) {
  return sc::queue_prepare_batch(args.json("payload"));
}

Answer cancel_queue_batch(CommandContext& context, const CommandArgs& args) {
  return sc::cancel_queue_batch(context.db, args.text("projectId"));
}

Answer clear_queue_batch_history(CommandContext& context, const CommandArgs& args) {
  return sc::clear_queue_batch_history(context.db, args.text("projectId"));
}

Answer recover_queue_jobs(CommandContext& context, const CommandArgs& args) {
  return sc::recover_queue_jobs(context.db, args.text("projectId"));
}

// Retired: a malformed call is still refused by the argument check, a
// well-formed one gets the refusal and its arguments are ignored.
Answer queue_run_batch(CommandContext&, const CommandArgs&) { return sc::refuse_legacy_queue_execution(); }

// Shares the retired refusal with queue_run_batch, so both names answer alike whatever arguments
// pass the check.
Answer run_queue_job(CommandContext&, const CommandArgs&) { return sc::refuse_legacy_queue_execution(); }

Answer begin_batch_queue_run(CommandContext&, const CommandArgs& args) {
  // The five run-control bodies from here take only projectId and go without the database.
  return sc::begin_batch_queue_run(args.text("projectId"));
}

Answer abort_queue_batch(CommandContext&, const CommandArgs& args) {
  return sc::abort_queue_batch(args.text("projectId"));
}

Answer is_batch_queue_cancelled_command(CommandContext&, const CommandArgs& args) {
  return sc::is_batch_queue_cancelled_command(args.text("projectId"));
}

Answer acquire_batch_job_slot(CommandContext&, const CommandArgs& args) {
  return sc::acquire_batch_job_slot(args.text("projectId"));
}

Answer release_batch_job_slot(CommandContext&, const CommandArgs& args) {
  return sc::release_batch_job_slot(args.text("projectId"));
}

// The two provider catalogs take nothing from the call and are answered from the provider module
// alone.
Answer list_provider_profiles(CommandContext&, const CommandArgs&) { return provider::list_provider_profiles(); }

Answer list_locale_pair_catalog(CommandContext&, const CommandArgs&) { return provider::list_locale_pair_catalog(); }

}  // namespace talmosk::shell::bodies
