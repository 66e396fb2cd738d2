// The bindings of the commands whose bodies exist: each takes the arguments
// the table declared for its command, already read and checked, and calls
// the body in the module that owns it. A binding holds no logic of its own:
// it picks its arguments out of CommandArgs and passes them on.
//
// The command table refers to these by the command's own name: a row marked
// "built" in commands.tsv needs its binding here, and a binding here is only
// reachable through such a row. All are safe to call from any thread.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/command_args.hpp"
#include "shell/command_context.hpp"

namespace talmosk::shell::bodies {

using Answer = core::Result<core::Json>;

// The shell's own.
Answer list_sqlite_migrations(CommandContext& context, const CommandArgs& args);
Answer get_backend_worker_status(CommandContext& context, const CommandArgs& args);

// Project workspace.
Answer get_path(CommandContext& context, const CommandArgs& args);
Answer read_project_file(CommandContext& context, const CommandArgs& args);
Answer reveal_project_file(CommandContext& context, const CommandArgs& args);
Answer import_project_to_studio_folder(CommandContext& context, const CommandArgs& args);
Answer pick_project_cover_image(CommandContext& context, const CommandArgs& args);
Answer copy_project_cover_image(CommandContext& context, const CommandArgs& args);
Answer read_project_cover_preview(CommandContext& context, const CommandArgs& args);
Answer save_project(CommandContext& context, const CommandArgs& args);
Answer get_default_projects_root(CommandContext& context, const CommandArgs& args);
Answer list_local_project_scan_roots(CommandContext& context, const CommandArgs& args);
Answer scan_project_folders(CommandContext& context, const CommandArgs& args);
Answer open_project(CommandContext& context, const CommandArgs& args);
Answer pick_import_folder(CommandContext& context, const CommandArgs& args);

// Manuscripts and chapter files.
Answer parse_chapters(CommandContext& context, const CommandArgs& args);
Answer import_chapter(CommandContext& context, const CommandArgs& args);
Answer export_chapters(CommandContext& context, const CommandArgs& args);

// Chapter production runs.
Answer abort_native_chapter_production_command(CommandContext& context, const CommandArgs& args);

// Studio workspace: database, library, profile, run traces, switches.
Answer init_app_database(CommandContext& context, const CommandArgs& args);
Answer list_project_library(CommandContext& context, const CommandArgs& args);
Answer upsert_project_library_entry(CommandContext& context, const CommandArgs& args);
Answer get_local_user_profile_command(CommandContext& context, const CommandArgs& args);
Answer save_local_user_profile_command(CommandContext& context, const CommandArgs& args);
Answer reset_local_user_profile_command(CommandContext& context, const CommandArgs& args);
Answer list_run_traces(CommandContext& context, const CommandArgs& args);
Answer set_debug_full_run_traces_command(CommandContext& context, const CommandArgs& args);
Answer set_native_chapter_production_command(CommandContext& context, const CommandArgs& args);
Answer set_native_provider_http_command(CommandContext& context, const CommandArgs& args);
Answer delete_project_from_library(CommandContext& context, const CommandArgs& args);
Answer get_launch_security_settings_command(CommandContext& context, const CommandArgs& args);
Answer set_share_rich_dev_traces_command(CommandContext& context, const CommandArgs& args);
Answer purge_debug_run_traces_command(CommandContext& context, const CommandArgs& args);
Answer export_dev_traces_for_corpus_command(CommandContext& context, const CommandArgs& args);

// Studio workspace: backups, health and the operational snapshot.
Answer list_project_backups_command(CommandContext& context, const CommandArgs& args);
Answer list_project_backups_grouped(CommandContext& context, const CommandArgs& args);
Answer restore_project_backup(CommandContext& context, const CommandArgs& args);
Answer prune_project_backups_command(CommandContext& context, const CommandArgs& args);
Answer compute_project_health(CommandContext& context, const CommandArgs& args);
Answer get_project_operational_snapshot(CommandContext& context, const CommandArgs& args);

// Studio workspace: provider secrets and settings sanitising.
Answer save_provider_secret_command(CommandContext& context, const CommandArgs& args);
Answer provider_secret_configured(CommandContext& context, const CommandArgs& args);
Answer delete_provider_secret_command(CommandContext& context, const CommandArgs& args);
Answer clear_all_provider_secrets_command(CommandContext& context, const CommandArgs& args);
Answer save_admin_publication_token_command(CommandContext& context, const CommandArgs& args);
Answer delete_admin_publication_token_command(CommandContext& context, const CommandArgs& args);
Answer read_project_settings_sanitized(CommandContext& context, const CommandArgs& args);
Answer write_project_settings_sanitized(CommandContext& context, const CommandArgs& args);
Answer migrate_project_settings_secrets(CommandContext& context, const CommandArgs& args);

// Studio workspace: workspace load and save, project files, foundation scan.
Answer load_project_workspace(CommandContext& context, const CommandArgs& args);
Answer save_project_workspace(CommandContext& context, const CommandArgs& args);
Answer write_project_file(CommandContext& context, const CommandArgs& args);
Answer load_chapter_bodies(CommandContext& context, const CommandArgs& args);
Answer scan_project_foundation(CommandContext& context, const CommandArgs& args);

// Studio workspace: proposal storage and pending-proposal bundles.
Answer get_proposal_storage_migration_info_command(CommandContext& context, const CommandArgs& args);
Answer plan_proposal_storage_migration_command(CommandContext& context, const CommandArgs& args);
Answer migrate_proposal_storage_command(CommandContext& context, const CommandArgs& args);
Answer export_pending_proposals_bundle_command(CommandContext& context, const CommandArgs& args);
Answer import_pending_proposals_bundle_command(CommandContext& context, const CommandArgs& args);

// Studio workspace: chapter storage, books and volumes (forwarded to the worker).
Answer get_chapter_storage_info_command(CommandContext& context, const CommandArgs& args);
Answer migrate_chapter_storage_command(CommandContext& context, const CommandArgs& args);
Answer save_chapter_content_store_command(CommandContext& context, const CommandArgs& args);
Answer repair_chapter_variants_from_legacy_command(CommandContext& context, const CommandArgs& args);
Answer assign_chapters_to_book_command(CommandContext& context, const CommandArgs& args);
Answer assign_chapters_to_volume_command(CommandContext& context, const CommandArgs& args);

// Batch queue: jobs and run slots.
Answer list_queue_jobs(CommandContext& context, const CommandArgs& args);
Answer upsert_queue_job(CommandContext& context, const CommandArgs& args);
Answer queue_prepare_batch(CommandContext& context, const CommandArgs& args);
Answer cancel_queue_batch(CommandContext& context, const CommandArgs& args);
Answer clear_queue_batch_history(CommandContext& context, const CommandArgs& args);
Answer recover_queue_jobs(CommandContext& context, const CommandArgs& args);
Answer queue_run_batch(CommandContext& context, const CommandArgs& args);
Answer run_queue_job(CommandContext& context, const CommandArgs& args);
Answer begin_batch_queue_run(CommandContext& context, const CommandArgs& args);
Answer abort_queue_batch(CommandContext& context, const CommandArgs& args);
Answer is_batch_queue_cancelled_command(CommandContext& context, const CommandArgs& args);
Answer acquire_batch_job_slot(CommandContext& context, const CommandArgs& args);
Answer release_batch_job_slot(CommandContext& context, const CommandArgs& args);

// Provider configuration catalogs.
Answer list_provider_profiles(CommandContext& context, const CommandArgs& args);
Answer list_locale_pair_catalog(CommandContext& context, const CommandArgs& args);

}  // namespace talmosk::shell::bodies
