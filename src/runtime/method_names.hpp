// The names of the operations that cross the worker line protocol, each
// declared once. The host's forwarders call the worker by the worker method
// names and each family registers its worker methods under them; the worker
// calls the host by the host method names, the host-method dispatcher's
// table declares them with their parameters, and the family that owns a body
// registers it under them (register_host_methods).
#pragma once

#include <string_view>

namespace talmosk::runtime::worker_methods {

// Each value is written as the JSON "method" text of a request line, so the worker must know the
// same exact text. The readiness check sends this name with an empty object each time a worker
// starts. An answer whose pong is not true fails the health check, and the call that needed the
// worker fails with it.
inline constexpr std::string_view kPing = "ping";
inline constexpr std::string_view kBumpProjectReadScopeCache = "bump_project_read_scope_cache";
inline constexpr std::string_view kScanProjectFoundation = "scan_project_foundation";
inline constexpr std::string_view kGetChapterStorageInfo = "get_chapter_storage_info";
inline constexpr std::string_view kMigrateChapterStorage = "migrate_chapter_storage";
inline constexpr std::string_view kSaveChapterContentStore = "save_chapter_content_store";
inline constexpr std::string_view kSaveChapterContent = "save_chapter_content";
inline constexpr std::string_view kRepairChapterVariantsFromLegacy = "repair_chapter_variants_from_legacy";
inline constexpr std::string_view kAssignChaptersToBook = "assign_chapters_to_book";
inline constexpr std::string_view kAssignChaptersToVolume = "assign_chapters_to_volume";
inline constexpr std::string_view kGetProposalStorageMigrationInfo = "get_proposal_storage_migration_info";
inline constexpr std::string_view kPlanProposalStorageMigration = "plan_proposal_storage_migration";
inline constexpr std::string_view kMigrateProposalStorage = "migrate_proposal_storage";
inline constexpr std::string_view kExportPendingProposalsBundle = "export_pending_proposals_bundle";
inline constexpr std::string_view kImportPendingProposalsBundle = "import_pending_proposals_bundle";
inline constexpr std::string_view kQueuePrepareBatch = "queue_prepare_batch";
inline constexpr std::string_view kExportDevTracesForCorpus = "export_dev_traces_for_corpus";
inline constexpr std::string_view kProductionTranslatePreviewService = "production_translate_preview_service";
inline constexpr std::string_view kProductionRevisionPreviewService = "production_revision_preview_service";
inline constexpr std::string_view kProductionSummaryPreviewService = "production_summary_preview_service";
inline constexpr std::string_view kChatSaveMemo = "chat_save_memo";
inline constexpr std::string_view kChatExportTranscript = "chat_export_transcript";
inline constexpr std::string_view kChatExecuteActionTool = "chat_execute_action_tool";
inline constexpr std::string_view kChatListOutputFiles = "chat_list_output_files";
// call_backend_worker matches this name and the next three against their own text literals, not
// these constants. These four go to the read-only worker unless TAL_MOSK_READONLY_WORKER is 0, no,
// off or false. If one is renamed here and not there, it silently goes to the main worker.
inline constexpr std::string_view kChatParseProposalsFromText = "chat_parse_proposals_from_text";
inline constexpr std::string_view kChatListConsultTemplates = "chat_list_consult_templates";
inline constexpr std::string_view kChatListSkillCatalog = "chat_list_skill_catalog";
inline constexpr std::string_view kChatListFileCatalog = "chat_list_file_catalog";
inline constexpr std::string_view kProductionCompileGraphBundle = "production_compile_graph_bundle";
inline constexpr std::string_view kExportDigitalPublication = "export_digital_publication";
inline constexpr std::string_view kBuildPublicationPackage = "build_publication_package";
inline constexpr std::string_view kProbeAdminPublicationConnection = "probe_admin_publication_connection";
inline constexpr std::string_view kFetchPublicationNovelSnapshot = "fetch_publication_novel_snapshot";
inline constexpr std::string_view kAdminImportPublication = "admin_import_publication";
inline constexpr std::string_view kGetPublicationImportStatus = "get_publication_import_status";
inline constexpr std::string_view kResolveCreationRunPlan = "resolve_creation_run_plan";

}  // namespace talmosk::runtime::worker_methods

namespace talmosk::runtime::host_methods {

// The worker sends these names as hostRequest.method. None of them starts with host_gold_sample_,
// so each one reaches dispatch_host_db_request, which selects by exact name. A name that is
// neither in its table nor registered is answered "Unknown host_db method: <name>". A new name
// given that prefix would go to the gold-sample dispatcher instead.
inline constexpr std::string_view kPendingProposalsGet = "pending_proposals_get";
inline constexpr std::string_view kHostDbPendingProposalsGet = "host_db_pending_proposals_get";
inline constexpr std::string_view kPendingProposalsList = "pending_proposals_list";
inline constexpr std::string_view kHostDbPendingProposalsList = "host_db_pending_proposals_list";
inline constexpr std::string_view kPendingProposalsUpsert = "pending_proposals_upsert";
inline constexpr std::string_view kHostDbPendingProposalsUpsert = "host_db_pending_proposals_upsert";
inline constexpr std::string_view kPendingProposalsDismiss = "pending_proposals_dismiss";
inline constexpr std::string_view kHostDbPendingProposalsDismiss = "host_db_pending_proposals_dismiss";
inline constexpr std::string_view kPendingProposalsPromote = "pending_proposals_promote";
inline constexpr std::string_view kHostDbPendingProposalsPromote = "host_db_pending_proposals_promote";
inline constexpr std::string_view kHostDbDesignSessionGet = "host_db_design_session_get";
inline constexpr std::string_view kHostDbDesignSessionUpsert = "host_db_design_session_upsert";
inline constexpr std::string_view kHostDbDesignCheckpointGet = "host_db_design_checkpoint_get";
inline constexpr std::string_view kHostDbDesignCheckpointList = "host_db_design_checkpoint_list";
inline constexpr std::string_view kHostDbDesignCheckpointUpsert = "host_db_design_checkpoint_upsert";
inline constexpr std::string_view kHostDbDesignCheckpointDeleteBySession = "host_db_design_checkpoint_delete_by_session";
inline constexpr std::string_view kHostDbDesignAnchorsList = "host_db_design_anchors_list";
inline constexpr std::string_view kHostDbProductionGraphNode = "host_db_production_graph_node";
// The chat harness, consult-loop and project read tool names from here to the end get their bodies
// from the families above the dispatcher. Until a family calls register_host_methods, each one is
// answered "<method> is not available yet.". After that, the handler gets the payload unchanged.
inline constexpr std::string_view kChatHarnessRunResponse = "chat_harness_run_response";
inline constexpr std::string_view kChatHarnessCaptureProposals = "chat_harness_capture_proposals";
inline constexpr std::string_view kChatHarnessRunSkillOutputGate = "chat_harness_run_skill_output_gate";
inline constexpr std::string_view kConsultLoopApplyTokenBudget = "consult_loop_apply_token_budget";
inline constexpr std::string_view kConsultLoopShouldDeferOptionalTool = "consult_loop_should_defer_optional_tool";
inline constexpr std::string_view kConsultLoopResolveInputTokenBudget = "consult_loop_resolve_input_token_budget";
// A registered handler runs outside the registry lock, may run on several worker exchanges at
// once, and gets a database connection of its own for each request.
inline constexpr std::string_view kProjectReadToolsExecuteManifestBatch = "project_read_tools_execute_manifest_batch";
inline constexpr std::string_view kProjectReadToolsExecuteConsultAgentBatch = "project_read_tools_execute_consult_agent_batch";

}  // namespace talmosk::runtime::host_methods
