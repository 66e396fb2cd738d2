// Every command the page calls, as data: the command, the client method that
// calls it and the wrapper that reads its reply.
//
// The argument keys a method sends are the keys its command reads, in the
// command table's order. A row names them itself only where the page sends
// something else, and then says how it differs, so a test can hold the two
// together:
// - fewer keys: the page leaves out optional arguments no screen gives;
// - `storageRef` beside `relativePath`: a stored proposal's reference goes
//   under both keys, and the command reads `relativePath`;
// - `notRead`: keys the page sends that the command ignores (for example the
//   world locale, which the command resolves from the project itself).
//
// Wrappers: E throws unless the envelope succeeded, R passes the reply or the
// rejection unchanged, O throws an Error carrying the failure's text, S never
// throws and turns every failure into {ok: false, error}. CALLER_OBJECT marks
// a method that sends the caller's object as the whole argument object.
// A command outside the command table's grants to the page does not compile.

import type { PageCommand } from './commandList';

export type Wrapper = 'E' | 'R' | 'O' | 'S';

export const CALLER_OBJECT = 'caller-object';

/** The keys a method sends when they differ from the keys its command reads. */
export interface SentKeys {
  readonly sends: readonly string[];
  /** Keys among `sends` that the command does not read. */
  readonly notRead?: readonly string[];
}

export type ClientRow =
  | readonly [command: PageCommand, method: string, wrapper: Wrapper]
  | readonly [command: PageCommand, method: string, wrapper: Wrapper, keys: SentKeys | typeof CALLER_OBJECT];

export const CLIENT_METHODS = [
  // Projects, files, library, settings, secrets and switches
  ['open_project', 'openProject', 'E'],
  ['save_project', 'saveProject', 'E'],
  ['get_path', 'getPath', 'R'],
  ['get_default_projects_root', 'getDefaultProjectsRoot', 'R'],
  ['list_local_project_scan_roots', 'listLocalProjectScanRoots', 'E'],
  ['scan_project_folders', 'scanProjectFolders', 'E'],
  ['pick_import_folder', 'pickImportFolder', 'E'],
  ['import_project_to_studio_folder', 'importProjectToStudioFolder', 'E'],
  ['import_chapter', 'importChapter', 'E'],
  ['pick_project_cover_image', 'pickProjectCoverImage', 'E'],
  ['copy_project_cover_image', 'copyProjectCoverImage', 'E'],
  ['read_project_cover_preview', 'readProjectCoverPreview', 'E'],
  ['parse_chapters', 'parseChapters', 'E'],
  ['export_chapters', 'exportChapters', 'E'],
  ['bulk_import', 'bulkImport', 'E'],
  ['init_app_database', 'initAppDatabase', 'E'],
  ['list_project_library', 'listProjectLibrary', 'E'],
  ['upsert_project_library_entry', 'upsertProjectLibraryEntry', 'E'],
  ['delete_project_from_library', 'deleteProjectFromLibrary', 'E'],
  ['compute_project_health', 'computeProjectHealth', 'E'],
  ['scan_project_foundation', 'scanProjectFoundation', 'R'],
  ['get_chapter_storage_info_command', 'getChapterStorageInfo', 'R'],
  ['migrate_chapter_storage_command', 'migrateChapterStorage', 'E'],
  ['repair_chapter_variants_from_legacy_command', 'repairChapterVariantsFromLegacy', 'E'],
  ['get_proposal_storage_migration_info_command', 'getProposalStorageMigrationInfo', 'R'],
  ['plan_proposal_storage_migration_command', 'planProposalStorageMigration', 'R'],
  ['export_pending_proposals_bundle_command', 'exportPendingProposalsBundle', 'E'],
  ['import_pending_proposals_bundle_command', 'importPendingProposalsBundle', 'E'],
  ['migrate_proposal_storage_command', 'migrateProposalStorage', 'E'],
  ['save_chapter_content_store_command', 'saveChapterContentStore', 'E'],
  ['save_chapter_content_command', 'saveChapterContent', 'E'],
  ['write_project_file', 'writeProjectFile', 'E'],
  ['read_project_file', 'readProjectFile', 'R'],
  ['reveal_project_file', 'revealProjectFile', 'E'],
  ['list_project_backups_grouped', 'listProjectBackups', 'E'],
  ['restore_project_backup', 'restoreProjectBackup', 'E'],
  ['restore_project_backup_from_path_command', 'restoreProjectBackupFromPath', 'E'],
  ['prune_project_backups_command', 'pruneProjectBackups', 'E'],
  ['migrate_project_settings_secrets', 'migrateProjectSettingsSecrets', 'E'],
  ['load_project_workspace', 'loadProjectWorkspace', 'E'],
  ['load_chapter_bodies', 'loadChapterBodies', 'E'],
  ['assign_chapters_to_book_command', 'assignChaptersToBook', 'E'],
  ['assign_chapters_to_volume_command', 'assignChaptersToVolume', 'E'],
  ['read_project_settings_sanitized', 'readProjectSettingsSanitized', 'E'],
  ['write_project_settings_sanitized', 'writeProjectSettingsSanitized', 'E'],
  ['get_effortless_project_snapshot_command', 'getEffortlessProjectSnapshot', 'E'],
  ['stamp_creation_run_plan_command', 'stampCreationRunPlan', 'E'],
  ['save_project_workspace', 'saveProjectWorkspace', 'E'],
  ['save_provider_secret_command', 'saveProviderSecret', 'R'],
  ['delete_provider_secret_command', 'deleteProviderSecret', 'E'],
  ['clear_all_provider_secrets_command', 'clearAllProviderSecrets', 'E'],
  ['provider_secret_configured', 'providerSecretConfigured', 'E'],
  ['save_admin_publication_token_command', 'saveAdminPublicationToken', 'E'],
  ['delete_admin_publication_token_command', 'deleteAdminPublicationToken', 'E'],
  ['admin_publication_token_configured_command', 'adminPublicationTokenConfigured', 'E'],
  ['get_launch_security_settings_command', 'getLaunchSecuritySettings', 'E'],
  ['get_dev_telemetry_settings_command', 'getDevTelemetrySettings', 'E'],
  ['set_dev_telemetry_l1_enabled_command', 'setDevTelemetryL1Enabled', 'E'],
  ['acknowledge_dev_telemetry_privacy_command', 'acknowledgeDevTelemetryPrivacy', 'E'],
  ['set_share_rich_dev_traces_command', 'setShareRichDevTraces', 'E'],
  ['export_dev_telemetry_batch_command', 'exportDevTelemetryBatch', 'E'],
  ['flush_dev_telemetry_outbox_command', 'flushDevTelemetryOutbox', 'E'],
  ['get_otel_export_status_command', 'getOtelExportStatus', 'E'],
  ['set_debug_full_run_traces_command', 'setDebugFullRunTraces', 'E'],
  ['set_native_chapter_production_command', 'setNativeChapterProduction', 'E'],
  ['purge_debug_run_traces_command', 'purgeDebugRunTraces', 'E'],
  ['get_local_user_profile_command', 'getLocalUserProfile', 'E'],
  ['save_local_user_profile_command', 'saveLocalUserProfile', 'E'],
  ['reset_local_user_profile_command', 'resetLocalUserProfile', 'E'],
  // AI provider calls
  ['abort_native_chapter_production_command', 'abortNativeChapterProduction', 'E'],
  ['ai_preview', 'aiPreview', 'S'],
  ['ai_revision_preview', 'aiRevisionPreview', 'S'],
  ['ai_summarize', 'aiSummarize', 'R'],
  ['ai_summary_preview', 'aiSummaryPreview', 'S'],
  ['ai_check_server', 'aiCheckServer', 'E'],
  ['ai_get_available_models', 'aiGetAvailableModels', 'E'],
  ['probe_provider_quotas', 'probeProviderQuotas', 'R'],
  // Batch queue
  ['list_queue_jobs', 'listQueueJobs', 'E'],
  ['upsert_queue_job', 'upsertQueueJob', 'E'],
  ['recover_queue_jobs', 'recoverQueueJobs', 'E'],
  ['begin_batch_queue_run', 'beginBatchQueueRun', 'E'],
  ['acquire_batch_job_slot', 'acquireBatchJobSlot', 'E'],
  ['release_batch_job_slot', 'releaseBatchJobSlot', 'E'],
  ['is_batch_queue_cancelled_command', 'isBatchQueueCancelled', 'E'],
  ['abort_queue_batch', 'abortQueueBatch', 'E'],
  ['cancel_queue_batch', 'cancelQueueBatch', 'E'],
  ['clear_queue_batch_history', 'clearQueueBatchHistory', 'E'],
  ['queue_prepare_batch', 'queuePrepareBatch', 'E'],
  // Review issues, run traces and status
  ['list_review_issues', 'listReviewIssues', 'E'],
  ['list_house_blocked_rollup', 'listHouseBlockedRollup', 'E'],
  ['get_project_operational_snapshot', 'getProjectOperationalSnapshot', 'E'],
  ['get_backend_worker_status', 'getBackendWorkerStatus', 'R'],
  ['transition_review_issue', 'transitionReviewIssue', 'E'],
  ['bulk_transition_review_issues', 'bulkTransitionReviewIssues', 'E', { sends: ['projectId', 'lifecycle', 'issueIds', 'overrideNote'] }],
  ['sync_harness_review_for_chapter', 'syncHarnessReviewForChapter', 'E'],
  ['list_run_traces', 'listRunTraces', 'E'],
  ['retrieve_provider_run_bundle_command', 'retrieveProviderRunBundle', 'E'],
  ['summarize_project_analytics', 'summarizeProjectAnalytics', 'E'],
  // World Bible proposals
  ['apply_world_entry_change', 'applyWorldEntryChange', 'E'],
  ['count_world_extraction_proposals', 'countWorldExtractionProposals', 'E'],
  ['list_world_extraction_proposals', 'listWorldExtractionProposals', 'E'],
  ['extract_world_proposals_for_chapter', 'extractWorldProposalsForChapter', 'E', CALLER_OBJECT],
  ['extract_world_proposals_for_chapters', 'extractWorldProposalsForChapters', 'E', { sends: ['projectId', 'projectPath', 'chapters', 'settings', 'worldLocale'], notRead: ['worldLocale'] }],
  ['repair_world_extraction_proposals', 'repairWorldExtractionProposals', 'E', { sends: ['projectId', 'projectPath', 'proposalIds', 'settings', 'mode', 'worldLocale'], notRead: ['worldLocale'] }],
  ['accept_world_extraction_proposal', 'acceptWorldExtractionProposal', 'E'],
  ['reject_world_extraction_proposal', 'rejectWorldExtractionProposal', 'E'],
  ['translate_world_entry_from_chapters', 'translateWorldEntryFromChapters', 'E'],
  // Chat threads and proposals
  ['list_chat_threads', 'listChatThreads', 'E'],
  ['create_chat_thread', 'createChatThread', 'E'],
  ['rename_chat_thread', 'renameChatThread', 'E'],
  ['chat_execute_action_tool_command', 'chatExecuteActionTool', 'E'],
  ['chat_record_module_helper_turn_command', 'chatRecordModuleHelperTurn', 'E'],
  ['archive_chat_thread', 'archiveChatThread', 'E'],
  ['list_chat_messages', 'listChatMessages', 'E'],
  ['chat_send_message_stream', 'chatSendMessageStream', 'E'],
  ['chat_abort_message', 'chatAbortMessage', 'E'],
  ['chat_save_memo_command', 'chatSaveMemo', 'E'],
  ['chat_list_output_files_command', 'chatListOutputFiles', 'E'],
  ['chat_export_transcript_command', 'chatExportTranscript', 'E'],
  ['chat_list_consult_templates_command', 'chatListConsultTemplates', 'R'],
  ['chat_list_file_catalog_command', 'chatListFileCatalog', 'R'],
  ['chat_list_skill_catalog_command', 'chatListSkillCatalog', 'R'],
  ['chat_list_chat_proposals_command', 'chatListProposals', 'E'],
  ['chat_dismiss_chat_proposal_command', 'chatDismissProposal', 'E', { sends: ['projectPath', 'storageRef', 'relativePath'] }],
  ['chat_dismiss_chapter_proposals_command', 'chatDismissChapterProposals', 'E'],
  ['chat_dismiss_all_pending_proposals_command', 'chatDismissAllPendingProposals', 'E'],
  ['chat_save_style_proposal_command', 'chatSaveStyleProposal', 'E'],
  ['chat_parse_proposals_from_text_command', 'chatParseProposalsFromText', 'R'],
  ['chat_save_world_proposal_command', 'chatSaveWorldProposal', 'E'],
  ['chat_save_metadata_proposal_command', 'chatSaveMetadataProposal', 'E'],
  ['chat_preview_style_proposal_promote_command', 'chatPreviewStyleProposalPromote', 'E', { sends: ['projectPath', 'storageRef', 'relativePath'] }],
  ['chat_preview_world_proposal_promote_command', 'chatPreviewWorldProposalPromote', 'E', { sends: ['projectPath', 'storageRef', 'relativePath'] }],
  ['chat_preview_metadata_proposal_promote_command', 'chatPreviewMetadataProposalPromote', 'E', { sends: ['projectPath', 'storageRef', 'relativePath'] }],
  ['chat_promote_style_proposal_command', 'chatPromoteStyleProposal', 'E', { sends: ['projectPath', 'storageRef', 'relativePath', 'reason'] }],
  ['chat_promote_world_proposal_command', 'chatPromoteWorldProposal', 'E', { sends: ['projectPath', 'storageRef', 'relativePath', 'reason'] }],
  ['chat_promote_metadata_proposal_command', 'chatPromoteMetadataProposal', 'E', { sends: ['projectPath', 'storageRef', 'relativePath', 'reason'] }],
  ['chat_save_chapter_proposal_command', 'chatSaveChapterProposal', 'E', { sends: ['projectPath', 'proposalId', 'chapterId', 'sourceText', 'suggestedText', 'rationale', 'threadId', 'compareDraft', 'productionTask', 'harnessBlocked', 'qualityState', 'harnessWarningCount', 'designNotes'] }],
  ['chat_prepare_chapter_proposal_candidate_command', 'chatPrepareChapterProposalCandidate', 'E'],
  ['chat_confirm_chapter_proposal_applied_command', 'chatConfirmChapterProposalApplied', 'E', { sends: ['projectPath', 'storageRef', 'relativePath', 'reason', 'acceptEdit'] }],
  // Publication
  ['build_publication_package_command', 'buildPublicationPackage', 'E', { sends: ['projectPath', 'visibility', 'targetNovelId', 'requestedByLocalProfileId', 'integrityBlocked', 'chapterIds', 'studioChapters', 'adminChapterMappings', 'publishPlan'] }],
  ['get_publication_handoff_status_command', 'getPublicationHandoffStatus', 'E'],
  ['probe_admin_publication_connection_command', 'probeAdminPublicationConnection', 'O'],
  ['fetch_publication_novel_snapshot_command', 'fetchPublicationNovelSnapshot', 'E'],
  ['get_publication_target_snapshot_command', 'getPublicationTargetSnapshot', 'E'],
  ['save_publication_chapter_mappings_command', 'savePublicationChapterMappings', 'E'],
  ['compute_publication_chapter_alignment_command', 'computePublicationChapterAlignment', 'E'],
  ['admin_import_publication_command', 'adminImportPublication', 'E', { sends: ['projectPath', 'adminBaseUrl', 'visibility', 'targetNovelId', 'requestedByLocalProfileId', 'integrityBlocked', 'chapterIds', 'studioChapters', 'adminChapterMappings', 'publishPlan'] }],
  ['get_publication_import_status_command', 'getPublicationImportStatus', 'E'],
  ['export_digital_publication_command', 'exportDigitalPublication', 'R', { sends: ['projectPath', 'destinationId', 'presetId', 'outputDir', 'integrityBlocked', 'chapterIds', 'studioChapters', 'languageTo', 'publishPlan'] }],
  ['preview_digital_publication_command', 'previewDigitalPublication', 'R'],
  // Catalogs
  ['list_locale_pair_catalog', 'listLocalePairCatalog', 'R'],
  ['list_provider_profiles', 'listProviderProfiles', 'R'],
  ['list_publishing_destinations', 'listPublishingDestinations', 'R'],
  // Style interview
  ['style_interview_start_command', 'styleInterviewStart', 'E'],
  ['style_interview_answer_command', 'styleInterviewAnswer', 'E'],
  ['style_interview_apply_command', 'styleInterviewApply', 'E'],
  // Gold samples
  ['gold_sample_status_command', 'goldSampleStatus', 'R'],
  ['gold_sample_search_command', 'goldSampleSearch', 'R'],
  ['gold_sample_get_command', 'goldSampleGet', 'R'],
  // Design sessions
  ['get_design_session_command', 'getDesignSession', 'E'],
  ['list_design_session_checkpoints_command', 'listDesignSessionCheckpoints', 'E'],
  ['start_design_session_command', 'startDesignSession', 'E', { sends: ['projectId', 'entrySurface', 'scopeChapterIds', 'anchorIds', 'goalAim', 'baselineProposalId', 'targetChapterIds', 'maxAutoRepropose', 'productionLoopRunOptions', 'productionActRequest'], notRead: ['productionLoopRunOptions'] }],
  ['resume_design_session_command', 'resumeDesignSession', 'E'],
  ['invalidate_design_session_compile_command', 'invalidateDesignSessionCompileGraph', 'E'],
  ['teardown_design_session_on_accept_command', 'teardownDesignSessionOnAccept', 'E'],
  // Design anchors
  ['list_design_anchors_command', 'listDesignAnchors', 'E'],
  ['upsert_design_anchor_command', 'upsertDesignAnchor', 'E'],
  ['update_design_anchor_status_command', 'updateDesignAnchorStatus', 'E'],
  ['delete_design_anchor_command', 'deleteDesignAnchor', 'E'],
  // Supervisor, proposal promotion and maintenance
  ['dispatch_supervisor_handoff_command', 'dispatchSupervisorHandoff', 'R'],
  ['observe_supervisor_handoff_command', 'observeSupervisorHandoff', 'E'],
  ['confirm_supervisor_pending_command', 'confirmSupervisorPending', 'E'],
  ['list_supervisor_runs_command', 'listSupervisorRuns', 'E'],
  ['start_proposal_promotion_command', 'startProposalPromotion', 'E'],
  ['complete_chapter_proposal_accept_command', 'completeChapterProposalAccept', 'E'],
  ['complete_tier1_proposal_promote_command', 'completeTier1ProposalPromote', 'E'],
  ['resume_proposal_promotion_command', 'resumeProposalPromotion', 'E'],
  ['start_maintenance_session_command', 'startMaintenanceSession', 'E'],
  ['resume_maintenance_session_command', 'resumeMaintenanceSession', 'E'],
] as const satisfies readonly ClientRow[];
