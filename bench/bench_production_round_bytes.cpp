// The bytes one chapter production round writes to app.db, beside the
// chapter's own size (the floor), and what a torn-down session leaves behind.
//
// A round is what the studio runs for one chapter: a design session started
// on a 23 KB chapter (host retrieval, the compile through the sidecar worker
// of this build, the act against a model server on loopback that answers
// each request at once with a translation as long as the chapter), run until
// it waits for the person's compare. Every node body is the studio's own.
// Each round is a new session on the same app.db, as a day of work is.
//
// Counters:
// - `chapterBytes`: the chapter's source text, the floor;
// - `rowBytes` / `rowRatio`: the bytes of the session store's rows the round
//   wrote (every session row written, every checkpoint and every stored
//   document, counted by temporary triggers as they are written), per round
//   and over the floor (goal: at most 40);
// - `pageBytes` / `pageRatio`: the database pages the round wrote (every
//   table, the indexes and the proposal included), per round and over the floor;
// - `sessionBytes`: the bytes stored for the session once the round ended
//   (its row, its checkpoints, its stored parts); `leftBytes` and
//   `leftPercent`: what the teardown (the accept of the proposal) leaves of
//   them: the ended session's row, which keeps its identity, goal, draft and
//   trace, and the parts that row still refers to (its trace's milestones);
// - `documentBytes`: the documents those rows hold as they read back (what
//   the rows held before large parts were shared); `leftOfDocumentsPercent`:
//   what the teardown leaves of them (goal: at most 1);
// - `usedGrowthBytes`: how much app.db's used pages grew over a round and its
//   teardown (freed pages are left out: later writes reuse them).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_db.hpp"
#include "core/json.hpp"
#include "db/design_sessions.hpp"
#include "loopback_http_server.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "production_graph/act_provider/act_provider_pass.hpp"
#include "production_graph/nodes/production_node_bodies.hpp"
#include "production_graph/orchestrator/production_session.hpp"
#include "provider/client/catalog.hpp"
#include "runtime/worker_bridge.hpp"

namespace talmosk::bench_production_round_bytes {

using core::Json;
namespace pg = production_graph;

constexpr int kParagraphs = 33;

// A paragraph of about 700 bytes; its sentences differ from paragraph to paragraph.
std::string english_paragraph(int n) {
  static const char* people[] = {"The harbor master", "Old Min", "A fisherman", "The customs clerk", "Her sister"};
  static const char* deeds[] = {"counted the boats", "mended a torn net", "watched the grey water",
                                "carried tea to the pier", "spoke of the storm"};
  static const char* times[] = {"before dawn", "at the turn of the tide", "while the gulls cried",
                                "as the bell rang", "under the drying racks"};
  std::string paragraph = "Part " + std::to_string(n) + ".";
  for (int i = 0; paragraph.size() < 700; ++i) {
    const int j = n * 7 + i;
    paragraph += std::string(" ") + people[j % 5] + " " + deeds[(j / 5) % 5] + " " + times[(j / 25) % 5] + ".";
  }
  return paragraph;
}

// Words of three syllables, a thousand different ones, so the answer reads
// as text and not as a repetition.
std::string burmese_paragraph(int n) {
  static const char* syllables[] = {"က", "ခ", "ဂ", "င", "စ", "ဆ", "ည", "တ", "ထ", "မ"};
  std::string paragraph;
  for (int word = 0; word < 60; ++word) {
    const int j = n * 60 + word;
    paragraph += std::string(word > 0 ? " " : "") + syllables[j % 10] + syllables[(j / 10) % 10] +
                 syllables[(j / 100) % 10] + (word % 12 == 11 ? "။" : "");
  }
  return paragraph + "။";
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The project folder: one chapter of about 23 KB, a glossary, both bibles.
class RoundProject {
 public:
  RoundProject() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-bench-round-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    for (int i = 1; i <= kParagraphs; ++i) source_ += (i > 1 ? "\n\n" : "") + english_paragraph(i);
    for (int i = 1; i <= kParagraphs; ++i) reply_ += (i > 1 ? "\n\n" : "") + burmese_paragraph(i);
    write_text(dir_ / "project.json", R"({"id":"p1","name":"Harbor","projectType":"translation"})");
    write_text(dir_ / "chapters.json",
               Json::array({{{"id", "ch1"}, {"title", "The Harbor"}, {"original", source_}, {"translated", ""}}})
                   .dump());
    write_text(dir_ / "terms.json", Json::array({{{"sourceTerm", "Min"}, {"targetTerm", "မင်း"}}}).dump());
    write_text(dir_ / "style-bible.json", Json{{"narrationRules", {"Plain, calm narration."}}}.dump());
    Json entries = Json::array();
    for (int i = 0; i < 40; ++i) {
      entries.push_back({{"id", "entry-" + std::to_string(i)},
                         {"canonicalName", "Name " + std::to_string(i)},
                         {"type", "character"},
                         {"description", "A person of the harbor, met in chapter " + std::to_string(i) + "."}});
    }
    write_text(dir_ / "world-bible.json", Json{{"entries", std::move(entries)}}.dump());
  }
  ~RoundProject() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  bool ok() const { return !dir_.empty(); }
  std::string path() const { return dir_.string(); }
  const std::string& source() const { return source_; }
  const std::string& reply() const { return reply_; }

 private:
  std::filesystem::path dir_;
  std::string source_;
  std::string reply_;
};

Json completion(const std::string& content) {
  return {{"id", "bench-completion"},
          {"object", "chat.completion"},
          {"choices",
           Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}})},
          {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}, {"total_tokens", 18}}}};
}

pg::DesignSessionStartRequest round_request(const RoundProject& project) {
  pg::DesignSessionStartRequest start;
  start.project_id = "p1";
  start.entry_surface = "editor";
  start.scope_chapter_ids = {"ch1"};
  start.max_auto_repropose = 0;
  start.production_act_request =
      Json{{"task", "translate"},
           {"request",
            {{"projectPath", project.path()},
             {"chapterId", "ch1"},
             {"chapterNumber", 1},
             {"sourceText", project.source()},
             {"languageFrom", "English"},
             {"languageTo", "Burmese"},
             {"supervisorParentRunId", "bench-parent"},
             {"productionLoopRunOptions", {{"preRetrieve", "host"}}},
             {"settings",
              {{"aiProvider", "api"},
               {"apiService", "openai"},
               {"providerProfileId", "openai:v1"},
               {"openaiSecretRef", "openai:default"},
               {"modelId", "gpt-bench"},
               {"providerRetry", {{"maxAttempts", 1}}},
               {"probedContextWindowTokens", 128000}}}}}};
  return start;
}

// Temporary triggers of this connection that add up the bytes of the
// session store's rows as they are written.
core::Result<void> count_row_bytes(db::Connection& connection) {
  std::string sql =
      "CREATE TEMP TABLE IF NOT EXISTS bench_written (bytes INTEGER NOT NULL);"
      "INSERT INTO bench_written VALUES (0);"
      "CREATE TEMP TRIGGER bench_session_insert AFTER INSERT ON main.design_sessions BEGIN "
      "UPDATE bench_written SET bytes = bytes + length(CAST(NEW.state_json AS BLOB)); END;"
      "CREATE TEMP TRIGGER bench_session_update AFTER UPDATE ON main.design_sessions BEGIN "
      "UPDATE bench_written SET bytes = bytes + length(CAST(NEW.state_json AS BLOB)); END;"
      "CREATE TEMP TRIGGER bench_checkpoint_insert AFTER INSERT ON main.design_session_checkpoints BEGIN "
      "UPDATE bench_written SET bytes = bytes + length(CAST(NEW.state_json AS BLOB)); END;";
  auto has_documents = connection.prepare(
      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'design_session_documents'");
  if (!has_documents) return core::fail(has_documents.error());
  if (has_documents->step().value_or(false)) {
    sql += "CREATE TEMP TRIGGER bench_document_insert AFTER INSERT ON main.design_session_documents BEGIN "
           "UPDATE bench_written SET bytes = bytes + length(CAST(NEW.body AS BLOB)); END;";
  }
  return connection.execute_batch(sql);
}

std::int64_t single_integer(db::AppDb& db, const std::string& sql, const std::string& bound = {}) {
  auto value = db.with_connection([&](db::Connection& connection) -> core::Result<std::int64_t> {
    auto statement = connection.prepare(sql);
    if (!statement) return core::fail(statement.error());
    if (!bound.empty()) {
      if (auto done = statement->bind(1, bound); !done) return core::fail(done.error());
    }
    auto stepped = statement->step();
    if (!stepped || !*stepped || statement->is_null(0)) return std::int64_t{0};
    return statement->integer(0);
  });
  return value ? *value : -1;
}

// The bytes of one session's rows: its row, its checkpoints and the
// documents they refer to.
std::int64_t session_bytes(db::AppDb& db, const std::string& session_id) {
  std::int64_t bytes =
      single_integer(db, "SELECT length(CAST(state_json AS BLOB)) FROM design_sessions WHERE id = ?1", session_id);
  bytes += single_integer(
      db, "SELECT sum(length(CAST(state_json AS BLOB))) FROM design_session_checkpoints WHERE session_id = ?1",
      session_id);
  if (single_integer(db, "SELECT count(*) FROM sqlite_master WHERE name = 'design_session_documents'") > 0) {
    bytes += single_integer(
        db, "SELECT sum(length(CAST(body AS BLOB))) FROM design_session_documents WHERE session_id = ?1", session_id);
  }
  return bytes;
}

// The bytes of the documents the session's rows hold, as they read back
// (what rows of the whole text held before the parts were shared).
std::int64_t document_bytes(db::AppDb& db, const std::string& session_id) {
  std::int64_t bytes = 0;
  if (auto row = db::get_design_session_row(db, session_id)) bytes += static_cast<std::int64_t>(row->at("state").dump().size());
  if (auto listed = db::list_design_session_checkpoints(db, session_id)) {
    for (const Json& checkpoint : listed->at("checkpoints")) {
      bytes += static_cast<std::int64_t>(checkpoint.at("state").dump().size());
    }
  }
  return bytes;
}

// The bytes of the pages app.db uses (freed pages, which later writes reuse, left out).
std::int64_t used_bytes(db::AppDb& db, std::int64_t page_size) {
  return (single_integer(db, "PRAGMA page_count") - single_integer(db, "PRAGMA freelist_count")) * page_size;
}

std::int64_t pages_written(db::AppDb& db) {
  auto pages = db.with_connection([](db::Connection& connection) -> core::Result<std::int64_t> {
    int current = 0;
    int highest = 0;
    sqlite3_db_status(connection.raw(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 0);
    return std::int64_t{current};
  });
  return pages ? *pages : 0;
}

void BM_ProductionRoundBytes(benchmark::State& state) {
  const RoundProject project;
  db::BenchDb db;
  if (!project.ok() || db.get() == nullptr) return state.SkipWithError("could not make the project or the database");
  ::setenv("TAL_MOSK_BACKEND_EXE", TAL_MOSK_BACKEND_PATH, 1);
  platform::MemoryCredentialStore store;
  const platform::ScopedCredentialStore scoped_store(store);
  auto entry = platform::open_credential_entry(platform::kCredentialService, "openai:default");
  if (!entry || !store.write_secret(*entry, "sk-bench")) return state.SkipWithError("no credential store");
  bench::LoopbackHttpServer model;
  const std::string answer = completion(project.reply()).dump();
  model.server().Post("/v1/chat/completions", [&answer](const httplib::Request&, httplib::Response& response) {
    response.set_content(answer, "application/json");
  });
  model.start();
  const provider::ScopedCloudApiBaseUrls origins(model.base_url(), model.base_url());
  pg::install_production_node_bodies();
  auto registered = db.get()->with_connection([](db::Connection& connection) {
    return connection.execute_batch(
        "INSERT INTO supervisor_runs (parent_run_id, child_graph_kind, created_at, updated_at) "
        "VALUES ('bench-parent', 'production', '1', '1')");
  });
  if (!registered) return state.SkipWithError(registered.error().c_str());
  if (auto counted = db.get()->with_connection(count_row_bytes); !counted) {
    return state.SkipWithError(counted.error().c_str());
  }
  const std::int64_t page_size = single_integer(*db.get(), "PRAGMA page_size");

  double row_bytes = 0;
  double page_bytes = 0;
  double kept_bytes = 0;
  double kept_documents = 0;
  double left_bytes = 0;
  double left_documents = 0;
  double used_growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t used_before = used_bytes(*db.get(), page_size);
    state.ResumeTiming();
    const std::int64_t rows_before = single_integer(*db.get(), "SELECT bytes FROM temp.bench_written");
    const std::int64_t pages_before = pages_written(*db.get());
    auto started = pg::start_production_design_session(*db.get(), round_request(project));
    if (!started) return state.SkipWithError(started.error().c_str());
    auto ran = pg::run_design_production_act_with_provider(*db.get(), std::nullopt, *started);
    if (!ran) return state.SkipWithError(ran.error().c_str());
    if (ran->value("ok", false) != true) return state.SkipWithError(ran->dump().c_str());
    row_bytes += static_cast<double>(single_integer(*db.get(), "SELECT bytes FROM temp.bench_written") - rows_before);
    page_bytes += static_cast<double>((pages_written(*db.get()) - pages_before) * page_size);

    state.PauseTiming();
    const std::string session_id = core::string_at(ran->at("state"), "sessionId").value_or("");
    kept_bytes += static_cast<double>(session_bytes(*db.get(), session_id));
    kept_documents += static_cast<double>(document_bytes(*db.get(), session_id));
    auto accepted = pg::resume_design_session_with_accept(*db.get(), session_id, "bench-proposal");
    if (!accepted) return state.SkipWithError(accepted.error().c_str());
    left_bytes += static_cast<double>(session_bytes(*db.get(), session_id));
    left_documents += static_cast<double>(document_bytes(*db.get(), session_id));
    used_growth += static_cast<double>(used_bytes(*db.get(), page_size) - used_before);
    state.ResumeTiming();
  }
  runtime::stop_backend_workers();
  const double rounds = static_cast<double>(state.iterations());
  const double chapter = static_cast<double>(project.source().size());
  state.counters["chapterBytes"] = chapter;
  state.counters["rowBytes"] = row_bytes / rounds;
  state.counters["rowRatio"] = row_bytes / rounds / chapter;
  state.counters["pageBytes"] = page_bytes / rounds;
  state.counters["pageRatio"] = page_bytes / rounds / chapter;
  state.counters["sessionBytes"] = kept_bytes / rounds;
  state.counters["leftBytes"] = left_bytes / rounds;
  state.counters["leftPercent"] = kept_bytes > 0 ? 100.0 * left_bytes / kept_bytes : 0;
  state.counters["documentBytes"] = kept_documents / rounds;
  state.counters["leftOfDocumentsPercent"] = kept_documents > 0 ? 100.0 * left_documents / kept_documents : 0;
  state.counters["usedGrowthBytes"] = used_growth / rounds;
}
BENCHMARK(BM_ProductionRoundBytes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace talmosk::bench_production_round_bytes
