/*
 * Builds and upgrades the app.db schema. run_app_db_migrations first runs the base batch that
 * creates the tables of 0001 to 0006. It then records the seven base ids and adds the 0007 column.
 * Next it walks kRecordedMigrations in order, running each body whose id is missing from
 * schema_migrations and recording that id only after the body succeeds. A body is either
 * create_batch over one of the schema text constants, or a function that adds columns with ALTER
 * TABLE statements whose failure is ignored and then backfills rows. app_db_migration_ids exposes
 * kAllIds, the base ids followed by the recorded ids.
 */
#include "db/migrations.hpp"

#include <array>

#include "core/clock.hpp"
#include "db/project_manifest.hpp"
#include "db/supervisor_runs.hpp"

namespace talmosk::db {
namespace {

// ---- schema text ----

// Tables of 0001 to 0006 with only the columns of their creating statements;
// later columns arrive through the ALTER TABLE statements below.
constexpr std::string_view kBaseBatch = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
  id TEXT PRIMARY KEY,
  applied_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS project_library_entries (
  project_id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  path TEXT NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0,
  archived INTEGER NOT NULL DEFAULT 0,
  missing_path INTEGER NOT NULL DEFAULT 0,
  last_opened_at TEXT,
  last_modified_at TEXT,
  health_json TEXT NOT NULL DEFAULT '{}',
  provider_readiness_json TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE IF NOT EXISTS run_traces (
  run_id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  chapter_id TEXT,
  task TEXT NOT NULL,
  provider_id TEXT NOT NULL,
  model_id TEXT NOT NULL,
  status TEXT NOT NULL,
  prompt_version TEXT NOT NULL,
  harness_version TEXT NOT NULL,
  policy_version TEXT NOT NULL,
  metadata_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS queue_jobs (
  job_id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  chapter_id TEXT NOT NULL,
  task TEXT NOT NULL,
  provider_id TEXT NOT NULL,
  model_id TEXT NOT NULL,
  status TEXT NOT NULL,
  attempt INTEGER NOT NULL DEFAULT 0,
  input_hash TEXT NOT NULL,
  prompt_version TEXT NOT NULL,
  harness_version TEXT NOT NULL,
  policy_version TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS queue_jobs_idempotency
  ON queue_jobs (project_id, chapter_id, task, input_hash, prompt_version, policy_version);
CREATE TABLE IF NOT EXISTS review_issues (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  chapter_id TEXT,
  run_id TEXT,
  code TEXT NOT NULL,
  severity TEXT NOT NULL,
  lifecycle TEXT NOT NULL DEFAULT 'open',
  message TEXT NOT NULL,
  next_action TEXT NOT NULL DEFAULT '',
  override_note TEXT,
  metadata_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS review_issues_project ON review_issues (project_id, updated_at DESC);
CREATE TABLE IF NOT EXISTS chat_threads (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  title TEXT NOT NULL,
  project_type TEXT NOT NULL,
  pinned_chapter_id TEXT,
  archived INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS chat_threads_project ON chat_threads (project_id, updated_at DESC);
CREATE TABLE IF NOT EXISTS chat_messages (
  id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL REFERENCES chat_threads(id),
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  run_id TEXT,
  context_manifest_json TEXT NOT NULL DEFAULT '{}',
  harness_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS chat_messages_thread ON chat_messages (thread_id, created_at ASC);
CREATE TABLE IF NOT EXISTS world_extraction_proposals (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  chapter_id TEXT NOT NULL,
  run_id TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  entry_json TEXT NOT NULL,
  evidence_json TEXT NOT NULL DEFAULT '[]',
  harness_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS world_extraction_proposals_project
  ON world_extraction_proposals (project_id, status, updated_at DESC);
)sql";

// Run by 0009. project_id is the primary key, so a project holds at most one handoff row, and the
// index serves lookups by status with the most recently checked rows first.
constexpr std::string_view kPublicationHandoffs = R"sql(
CREATE TABLE IF NOT EXISTS publication_handoffs (
  project_id TEXT PRIMARY KEY,
  import_id TEXT NOT NULL,
  publication_id TEXT NOT NULL,
  novel_id TEXT NOT NULL,
  status TEXT NOT NULL,
  created_chapter_count INTEGER NOT NULL DEFAULT 0,
  updated_chapter_count INTEGER NOT NULL DEFAULT 0,
  skipped_chapter_count INTEGER NOT NULL DEFAULT 0,
  errors_json TEXT NOT NULL DEFAULT '[]',
  idempotency_key TEXT NOT NULL,
  visibility TEXT NOT NULL,
  handoff_at TEXT NOT NULL,
  last_checked_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS publication_handoffs_status ON publication_handoffs (status, last_checked_at DESC);
)sql";

// Run by 0010. It creates the key/value settings table and the profile table, where locale falls
// back to 'en' when an insert omits it.
constexpr std::string_view kLaunchGates = R"sql(
CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS local_user_profiles (
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  locale TEXT NOT NULL DEFAULT 'en',
  avatar_path TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

// Run by 0011. The composite primary key of publication_chapter_mappings lets each studio chapter
// of a project map to at most one admin chapter.
constexpr std::string_view kPublicationTargetSnapshots = R"sql(
CREATE TABLE IF NOT EXISTS publication_target_snapshots (
  project_id TEXT PRIMARY KEY,
  admin_base_url TEXT NOT NULL,
  novel_id TEXT NOT NULL,
  fetched_at TEXT NOT NULL,
  novel_json TEXT NOT NULL,
  chapters_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS publication_chapter_mappings (
  project_id TEXT NOT NULL,
  studio_chapter_id TEXT NOT NULL,
  admin_chapter_id TEXT NOT NULL,
  novel_id TEXT NOT NULL,
  source TEXT NOT NULL,
  confirmed_at TEXT NOT NULL,
  snapshot_fetched_at TEXT NOT NULL,
  PRIMARY KEY (project_id, studio_chapter_id)
);
CREATE INDEX IF NOT EXISTS publication_chapter_mappings_novel ON publication_chapter_mappings (project_id, novel_id);
)sql";

// Run by 0015. AUTOINCREMENT keeps SQLite from reusing the id of a deleted row, and new rows start
// as 'pending' with an index on (status, created_at).
constexpr std::string_view kDevTelemetryOutbox = R"sql(
CREATE TABLE IF NOT EXISTS dev_telemetry_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  tier TEXT NOT NULL,
  envelope_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL,
  flushed_at TEXT,
  error TEXT
);
CREATE INDEX IF NOT EXISTS dev_telemetry_outbox_status_created ON dev_telemetry_outbox (status, created_at);
)sql";

// Run by 0016. 'pending_human_promote' is the default status, and it is the status that the
// proposal queries count and list as waiting.
constexpr std::string_view kPendingProposals = R"sql(
CREATE TABLE IF NOT EXISTS pending_proposals (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  tier INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending_human_promote',
  chapter_id TEXT,
  thread_id TEXT,
  summary TEXT NOT NULL DEFAULT '',
  payload_json TEXT NOT NULL DEFAULT '{}',
  legacy_relative_path TEXT,
  pipeline_source TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  dismissed_at TEXT,
  promoted_at TEXT
);
CREATE INDEX IF NOT EXISTS pending_proposals_project_status_updated
  ON pending_proposals (project_id, status, updated_at DESC);
CREATE INDEX IF NOT EXISTS pending_proposals_project_kind_status ON pending_proposals (project_id, kind, status);
CREATE INDEX IF NOT EXISTS pending_proposals_project_chapter_status
  ON pending_proposals (project_id, chapter_id, status);
)sql";

// Run by 0018. UNIQUE (session_id, node_run_id) allows each node run at most one checkpoint within
// a session.
constexpr std::string_view kDesignSessions = R"sql(
CREATE TABLE IF NOT EXISTS design_sessions (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  thread_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'running',
  entry_surface TEXT NOT NULL DEFAULT 'editor',
  active_checkpoint_id TEXT,
  state_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS design_sessions_project_status_updated
  ON design_sessions (project_id, status, updated_at DESC);
CREATE INDEX IF NOT EXISTS design_sessions_thread_id ON design_sessions (thread_id);
CREATE TABLE IF NOT EXISTS design_session_checkpoints (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  thread_id TEXT NOT NULL,
  node_id TEXT NOT NULL,
  node_run_id TEXT NOT NULL,
  state_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  UNIQUE (session_id, node_run_id)
);
CREATE INDEX IF NOT EXISTS design_session_checkpoints_session_created
  ON design_session_checkpoints (session_id, created_at ASC);
CREATE INDEX IF NOT EXISTS design_session_checkpoints_thread_id ON design_session_checkpoints (thread_id);
)sql";

// The large parts of design session documents, once per session (see
// db/design_session_documents.hpp).
constexpr std::string_view kDesignSessionDocuments = R"sql(
CREATE TABLE IF NOT EXISTS design_session_documents (
  session_id TEXT NOT NULL,
  hash TEXT NOT NULL,
  body TEXT NOT NULL,
  UNIQUE (session_id, hash)
);
)sql";

// Run by 0019. Anchors locate a span by paragraph_index plus start and end offsets inside that
// paragraph.
constexpr std::string_view kDesignAnchors = R"sql(
CREATE TABLE IF NOT EXISTS design_anchors (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  chapter_id TEXT NOT NULL,
  paragraph_index INTEGER NOT NULL,
  start_in_paragraph INTEGER NOT NULL,
  end_in_paragraph INTEGER NOT NULL,
  excerpt TEXT NOT NULL,
  intent TEXT NOT NULL,
  instruction TEXT NOT NULL,
  status TEXT NOT NULL,
  linked_proposal_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS design_anchors_project_chapter_status ON design_anchors (project_id, chapter_id, status);
CREATE INDEX IF NOT EXISTS design_anchors_project_updated ON design_anchors (project_id, updated_at DESC);
)sql";

// Run by 0020 through migrate_supervisor_runs rather than create_batch, because expiring stale
// confirmations must follow table creation.
constexpr std::string_view kSupervisorRuns = R"sql(
CREATE TABLE IF NOT EXISTS supervisor_runs (
  parent_run_id TEXT PRIMARY KEY,
  child_graph_kind TEXT NOT NULL,
  intent TEXT NOT NULL DEFAULT '',
  scope_json TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS supervisor_runs_status_updated ON supervisor_runs (status, updated_at DESC);
CREATE TABLE IF NOT EXISTS supervisor_pending_confirms (
  confirm_id TEXT PRIMARY KEY,
  parent_run_id TEXT NOT NULL,
  intent TEXT NOT NULL,
  scope_json TEXT NOT NULL DEFAULT '{}',
  scope_hash TEXT NOT NULL DEFAULT '',
  capability TEXT NOT NULL DEFAULT '',
  allowed_provider_payload_hash TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  status TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS supervisor_pending_confirms_parent_status
  ON supervisor_pending_confirms (parent_run_id, status);
)sql";

// ---- migration bodies ----

constexpr std::array<std::string_view, 7> kBaseIds = {
    "0001_project_library", "0002_run_traces",   "0003_queue_jobs",      "0004_review_issues",
    "0005_chat_threads",    "0006_world_extraction_proposals", "0007_chat_context_cart",
};

// A statement whose failure the migration drops (columns that already exist).
void execute_ignored(Connection& connection, std::string_view sql) { (void)connection.execute_batch(sql); }

// Runs `update` for every library row: `update(project_id, path)`. A failure
// to prepare or start the scan ends the migration; unreadable rows are
// skipped and a failure while stepping ends the scan early.
template <class Update>
Result<void> scan_library(Connection& connection, Update&& update) {
  // A prepare failure is returned and stops the migration before any row is touched.
  auto rows = connection.prepare("SELECT project_id, path FROM project_library_entries");
  if (!rows) return core::fail(rows.error());
  for (;;) {
    auto stepped = rows->step();
    // Both the end of the rows and a step error leave the loop; in either case the scan returns
    // success, so the caller still records the migration.
    if (!stepped || !*stepped) break;
    auto project_id = rows->text(0);
    auto path = rows->text(1);
    // If project_id or path cannot be read as text, the row is skipped and `update` is never
    // called for it.
    if (!project_id || !path) continue;
    update(*project_id, *path);
  }
  return {};
}

// Body of 0008. The ALTER fails harmlessly on a rerun because the column already exists, and each
// row then gets project_type recomputed from its path. Each UPDATE result is discarded, so one
// failing row does not stop the rest.
Result<void> migrate_project_type(Connection& connection) {
  execute_ignored(connection,
                  "ALTER TABLE project_library_entries ADD COLUMN project_type TEXT NOT NULL DEFAULT 'translation'");
  return scan_library(connection, [&](const std::string& project_id, const std::string& path) {
    (void)connection.execute("UPDATE project_library_entries SET project_type = ?1 WHERE project_id = ?2",
                             backfill_project_type(path), project_id);
  });
}

// Body of 0012. It adds series and imprint with '' defaults, then overwrites both for every row
// from backfill_series_imprint(path). A rerun produces the same values.
Result<void> migrate_series_imprint(Connection& connection) {
  execute_ignored(connection, "ALTER TABLE project_library_entries ADD COLUMN series TEXT NOT NULL DEFAULT ''");
  execute_ignored(connection, "ALTER TABLE project_library_entries ADD COLUMN imprint TEXT NOT NULL DEFAULT ''");
  return scan_library(connection, [&](const std::string& project_id, const std::string& path) {
    const SeriesImprint found = backfill_series_imprint(path);
    (void)connection.execute("UPDATE project_library_entries SET series = ?1, imprint = ?2 WHERE project_id = ?3",
                             found.series, found.imprint, project_id);
  });
}

// Body of 0013. It only adds a nullable column with no backfill, so existing rows read NULL.
Result<void> migrate_otel_trace_id(Connection& connection) {
  execute_ignored(connection, "ALTER TABLE run_traces ADD COLUMN otel_trace_id TEXT");
  return {};
}

// Body of 0014. It adds seven nullable columns to queue_jobs, then rebuilds the idempotency index
// with the two profile ids appended to its key.
Result<void> migrate_queue_profile_replay(Connection& connection) {
  static constexpr std::string_view kColumns[] = {
      "provider_profile_id TEXT", "harness_profile_id TEXT", "model_behavior_profile_id TEXT",
      "effective_profile_hash TEXT", "locale_pair_id TEXT", "locale_pair_source TEXT", "locale_pair_target TEXT",
  };
  for (const std::string_view column : kColumns) {
    execute_ignored(connection, std::string("ALTER TABLE queue_jobs ADD COLUMN ").append(column));
  }
  // The drop is required because CREATE UNIQUE INDEX IF NOT EXISTS would otherwise keep the old
  // six-column index under the same name. In SQLite, NULLs in a unique index never equal each
  // other, so rows whose profile ids are NULL never conflict on the new key.
  execute_ignored(connection, "DROP INDEX IF EXISTS queue_jobs_idempotency");
  // Unlike the ALTERs, a failure here is returned and 0014 stays unrecorded. The next open repeats
  // the ALTERs, which fail harmlessly, and tries the drop and create again.
  return connection.execute_batch(
      "CREATE UNIQUE INDEX IF NOT EXISTS queue_jobs_idempotency ON queue_jobs (project_id, chapter_id, task, "
      "input_hash, prompt_version, policy_version, harness_profile_id, model_behavior_profile_id)");
}

// Body of 0017. It adds four nullable columns to run_traces, then copies their values out of each
// row's metadata_json.
Result<void> migrate_run_trace_profile_columns(Connection& connection) {
  static constexpr std::string_view kColumns[] = {
      "harness_profile_id TEXT", "model_behavior_profile_id TEXT", "effective_profile_hash TEXT",
      "locale_pair_id TEXT",
  };
  for (const std::string_view column : kColumns) {
    execute_ignored(connection, std::string("ALTER TABLE run_traces ADD COLUMN ").append(column));
  }
  struct Backfill {
    std::string_view column;
    std::string_view json_path;
  };
  static constexpr Backfill kBackfills[] = {
      {"harness_profile_id", "$.runContract.harnessProfileId"},
      {"model_behavior_profile_id", "$.runContract.modelBehaviorProfileId"},
      {"effective_profile_hash", "$.runContract.effectiveProfileHash"},
      {"locale_pair_id", "$.runContract.localePairId"},
  };
  // Each UPDATE fills only rows where the column is still NULL and the JSON path yields a value,
  // so a rerun never overwrites. For example, metadata_json
  // {"runContract":{"harnessProfileId":"h1"}} sets harness_profile_id to 'h1', while a row with no
  // runContract keeps NULL. Both ?1 placeholders take the same path.
  for (const Backfill& backfill : kBackfills) {
    // Column names come from the table above, never from data.
    const std::string column(backfill.column);
    (void)connection.execute("UPDATE run_traces SET " + column + " = json_extract(metadata_json, ?1) WHERE " + column +
                                 " IS NULL AND json_extract(metadata_json, ?1) IS NOT NULL",
                             backfill.json_path);
  }
  // UPDATE results are discarded, so this body succeeds once the columns exist or their ALTERs
  // were ignored.
  return {};
}

// Rows already stored keep their whole text (state_format 0); new rows refer
// to their large parts (1).
Result<void> migrate_design_session_documents(Connection& connection) {
  // Body of 0021. The table creation must succeed before the design tables are altered, otherwise
  // 0021 stays unrecorded.
  if (auto created = connection.execute_batch(kDesignSessionDocuments); !created) return created;
  // DEFAULT 0 puts every existing design_sessions row into the whole-text state_format 0.
  execute_ignored(connection, "ALTER TABLE design_sessions ADD COLUMN state_format INTEGER NOT NULL DEFAULT 0");
  execute_ignored(connection,
                  "ALTER TABLE design_session_checkpoints ADD COLUMN state_format INTEGER NOT NULL DEFAULT 0");
  return {};
}

// Stale pending confirmations are expired here, once in the life of a
// database, after the tables exist and before the migration is recorded; a
// failure leaves 0020 unrecorded, to be retried at the next open.
Result<void> migrate_supervisor_runs(Connection& connection) {
  // A creation failure is returned before expiry runs, so the expiry never runs against tables
  // that are missing.
  if (auto created = connection.execute_batch(kSupervisorRuns); !created) return created;
  return expire_supervisor_pending_confirms(connection);
}

using MigrationBody = Result<void> (*)(Connection&);

// Pairs an id recorded in schema_migrations with the function that performs it.
struct Migration {
  std::string_view id;
  MigrationBody body;
};

// Parameterised by a reference to one of the schema text constants, so each instantiation is a
// plain function whose address fits MigrationBody.
template <const std::string_view& Batch>
Result<void> create_batch(Connection& connection) {
  return connection.execute_batch(Batch);
}

// The run order is the array order. 0021 alters tables created by 0018, so it must stay after it.
// Because only the id shows that a body ran, renaming an id makes its body run again at the next
// open.
constexpr std::array<Migration, 14> kRecordedMigrations = {{
    {"0008_project_library_project_type", migrate_project_type},
    {"0009_publication_handoffs", create_batch<kPublicationHandoffs>},
    {"0010_launch_gates", create_batch<kLaunchGates>},
    {"0011_publication_target_snapshots", create_batch<kPublicationTargetSnapshots>},
    {"0012_house_catalog_library_fields", migrate_series_imprint},
    {"0013_run_traces_otel_trace_id", migrate_otel_trace_id},
    {"0014_queue_profile_replay", migrate_queue_profile_replay},
    {"0015_dev_telemetry_outbox", create_batch<kDevTelemetryOutbox>},
    {"0016_pending_proposals", create_batch<kPendingProposals>},
    {"0017_run_trace_profile_columns", migrate_run_trace_profile_columns},
    {"0018_design_sessions", create_batch<kDesignSessions>},
    {"0019_design_anchors", create_batch<kDesignAnchors>},
    {"0020_supervisor_runs", migrate_supervisor_runs},
    {"0021_design_session_documents", migrate_design_session_documents},
}};

// Built at compile time by an immediately invoked lambda: 7 base ids followed by 14 recorded ids,
// 21 in all.
constexpr auto kAllIds = [] {
  std::array<std::string_view, kBaseIds.size() + kRecordedMigrations.size()> ids{};
  std::size_t index = 0;
  for (const auto id : kBaseIds) ids[index++] = id;
  for (const auto& migration : kRecordedMigrations) ids[index++] = migration.id;
  return ids;
}();

// id is the primary key, so the count is 0 or 1. COUNT always yields one row, which is why a
// missing row is reported as an error.
Result<bool> is_applied(Connection& connection, std::string_view id) {
  auto statement = connection.prepare("SELECT COUNT(1) FROM schema_migrations WHERE id = ?1");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return core::fail(bound.error());
  auto stepped = statement->step();
  if (!stepped) return core::fail(stepped.error());
  if (!*stepped) return core::fail("Query returned no rows");
  auto count = statement->integer(0);
  if (!count) return core::fail(count.error());
  return *count > 0;
}

}  // namespace

// The span views kAllIds, which has static storage, so it stays valid for the life of the program.
std::span<const std::string_view> app_db_migration_ids() { return kAllIds; }

Result<void> run_app_db_migrations(Connection& connection) {
  // The base batch runs on every open; CREATE ... IF NOT EXISTS makes each repeat a no-op.
  if (auto created = connection.execute_batch(kBaseBatch); !created) return created;

  // All ids recorded during this run share a single applied_at value.
  const std::string applied_at = core::get_unix_time_ms();
  // INSERT OR IGNORE keeps the original applied_at of any base id recorded by an earlier open.
  for (const std::string_view id : kBaseIds) {
    auto recorded =
        connection.execute("INSERT OR IGNORE INTO schema_migrations (id, applied_at) VALUES (?1, ?2)", id, applied_at);
    if (!recorded) return core::fail(recorded.error());
  }
  // Adds the 0007 column on every open, since 0007 is recorded among the base ids without a body.
  // Once the column exists the ALTER fails and the failure is ignored.
  execute_ignored(connection, "ALTER TABLE chat_threads ADD COLUMN context_cart_json TEXT NOT NULL DEFAULT '{}'");

  for (const Migration& migration : kRecordedMigrations) {
    auto applied = is_applied(connection, migration.id);
    if (!applied) return core::fail(applied.error());
    if (*applied) continue;
    // If a body fails, the run returns before the id is recorded, so the next open runs that body
    // again; every body therefore has to tolerate repetition.
    if (auto ran = migration.body(connection); !ran) return ran;
    // A plain INSERT is enough here because is_applied has just found the id absent.
    auto recorded = connection.execute("INSERT INTO schema_migrations (id, applied_at) VALUES (?1, ?2)", migration.id,
                                       applied_at);
    if (!recorded) return core::fail(recorded.error());
  }
  return {};
}

}  // namespace talmosk::db
