/*
 * Tests record run documents through record_run_trace and read them back with get_run_trace,
 * query_run_traces or raw SQL. Recording turns the document into a row, filling defaults for
 * missing or mistyped keys and replacing any row with the same run id. It then passes the caller's
 * untouched document to two process-wide exporters installed with ScopedExporters.
 * strip_run_trace_debug_metadata rewrites rows whose metadata holds a harness record. Faults come
 * from triggers, a view standing in for the table and a poisoned lock, and the clock is pinned
 * where timestamps are checked.
 */
#include "db/run_traces.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace run_traces_test {

using core::Json;

Json json(std::string_view text) { return Json::parse(text); }

// The row document of a run recorded with nothing but these ids.
Json default_row(std::string_view run_id, std::string_view project_id) {
  // Every key here must match what get_run_trace returns, because whole rows are compared with
  // EXPECT_EQ.
  Json row = json(R"({
    "chapterId": null, "task": "translate", "providerId": "unknown", "modelId": "unknown", "status": "completed",
    "promptVersion": "1", "harnessVersion": "1", "policyVersion": "1", "metadata": {}, "createdAt": "",
    "updatedAt": "", "otelTraceId": null, "harnessProfileId": null, "modelBehaviorProfileId": null,
    "effectiveProfileHash": null, "localePairId": null})");
  row["runId"] = run_id;
  row["projectId"] = project_id;
  return row;
}

// The error text of a result, or "succeeded".
template <class T>
std::string error_of(const Result<T>& result) {
  // Success maps to "succeeded", so a single EXPECT_EQ checks both the outcome and the error
  // message.
  return result ? "succeeded" : result.error();
}

Json with(Json row, const Json& changes) {
  // Top-level keys of changes overwrite or add to those of the row copy.
  row.update(changes);
  return row;
}

// Installs exporters for one test and puts the previous ones back.
class ScopedExporters {
 public:
  // set_run_trace_exporters returns the set it replaces. Keeping it lets the destructor restore it
  // even when a test fails partway through.
  explicit ScopedExporters(RunTraceExporters exporters) : previous_(set_run_trace_exporters(std::move(exporters))) {}
  ~ScopedExporters() { set_run_trace_exporters(std::move(previous_)); }
  // Copying is deleted so that the previous set is restored exactly once.
  ScopedExporters(const ScopedExporters&) = delete;
  ScopedExporters& operator=(const ScopedExporters&) = delete;

 private:
  RunTraceExporters previous_;
};

class RunTraceStore : public ::testing::Test {
 protected:
  // A failed ASSERT here returns only from this helper.
  void record(Json run) { ASSERT_TRUE(record_run_trace(db_, std::move(run))); }

  // Three outcomes are folded into one Json: an "error: ..." string, "missing" when no row has the
  // id, or the row itself.
  Json get(std::string_view run_id) {
    auto found = get_run_trace(db_, run_id);
    if (!found) return Json("error: " + found.error());
    return *found ? **found : Json("missing");
  }

  // The limit is passed through unchanged; the tests use -1 to mean no limit.
  std::vector<std::string> listed_ids(std::string_view project_id, std::int64_t limit) {
    std::vector<std::string> ids;
    auto rows = query_run_traces(db_, project_id, limit);
    EXPECT_TRUE(rows) << rows.error();
    if (rows) {
      for (const Json& row : *rows) ids.push_back(row["runId"].get<std::string>());
    }
    return ids;
  }

  void sql(std::string_view statement) {
    auto done = db_.with_connection([&](Connection& c) { return c.execute_batch(statement); });
    ASSERT_TRUE(done) << done.error();
  }

  // Reads the raw metadata_json text, so the tests can check how it is serialized without parsing
  // it back.
  std::string stored_metadata(std::string_view run_id) {
    auto text = db_.with_connection([&](Connection& c) -> Result<std::string> {
      auto row = c.prepare("SELECT metadata_json FROM run_traces WHERE run_id = ?1");
      if (!row) return core::fail(row.error());
      if (auto bound = row->bind(1, run_id); !bound) return core::fail(bound.error());
      if (auto stepped = row->step(); !stepped || !*stepped) return core::fail("no row");
      return row->text(0);
    });
    return text ? *text : "error: " + text.error();
  }

  std::unique_ptr<testing::TestDb> test_db_ = testing::open_test_db();
  // This binds to the object test_db_ owns. It only works because test_db_ is declared, and so
  // initialized, first.
  AppDb& db_ = **test_db_;
};

TEST_F(RunTraceStore, RecordsTheDocumentWithDefaultsForMissingOrMistypedKeys) {
  const Json full = json(R"({
    "runId": "run-full", "projectId": "p", "chapterId": "ch-1", "task": "revise", "providerId": "prov",
    "modelId": "m", "status": "failed", "promptVersion": "3", "harnessVersion": "4", "policyVersion": "5",
    "metadata": {"ok": true}, "createdAt": "100", "updatedAt": "200", "otelTraceId": "t",
    "harnessProfileId": "hp", "modelBehaviorProfileId": "mb", "effectiveProfileHash": "eh",
    "localePairId": "en-fr", "extra": "ignored"})");
  struct Case {
    const char* name;
    Json run;
    std::string run_id;
    Json expected;
  };
  // The cases show that unknown keys such as "extra" are dropped and that mistyped keys take their
  // defaults. Null or array metadata is kept as given, a missing projectId becomes "", and a run
  // that is not an object gives a default row under run id "".
  const Case cases[] = {
      {"every key", full, "run-full", [&] { Json row = full; row.erase("extra"); return row; }()},
      {"ids only", json(R"({"runId": "run-min", "projectId": "p"})"), "run-min", default_row("run-min", "p")},
      {"mistyped keys",
       json(R"({"runId": "run-typed", "projectId": "p", "chapterId": 7, "task": null, "status": false,
                "metadata": null, "createdAt": 1, "otelTraceId": {}})"),
       "run-typed", with(default_row("run-typed", "p"), json(R"({"metadata": null})"))},
      {"metadata of another type", json(R"({"runId": "run-meta", "metadata": [1, "two"]})"), "run-meta",
       with(default_row("run-meta", ""), json(R"({"metadata": [1, "two"]})"))},
      {"not an object", json(R"(["runId", "x"])"), "", default_row("", "")},
  };
  for (const Case& c : cases) {
    record(c.run);
    EXPECT_EQ(get(c.run_id), c.expected) << c.name;
  }
}

TEST_F(RunTraceStore, StoresMetadataAsCompactSortedText) {
  // Metadata is stored compact with its keys sorted, and 2.0 keeps its float form. Null is stored
  // as "null", and missing metadata is stored as "{}".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"runId": "a", "metadata": {"b": 1, "a": [1, 2.0], "c": {"z": null, "y": "s"}}})",
       R"({"a":[1,2.0],"b":1,"c":{"y":"s","z":null}})"},
      {R"({"runId": "b", "metadata": null})", "null"},
      {R"({"runId": "c"})", "{}"},
      {R"({"runId": "d", "metadata": "text"})", R"("text")"},
  };
  for (const auto& [run, stored] : cases) {
    record(json(run));
    EXPECT_EQ(stored_metadata(json(run)["runId"].get<std::string>()), stored) << run;
  }
}

TEST_F(RunTraceStore, RecordingAnExistingRunIdReplacesTheWholeRow) {
  record(json(R"({"runId": "r", "projectId": "p", "chapterId": "c1", "otelTraceId": "t",
                  "metadata": {"a": 1}, "createdAt": "1", "updatedAt": "1"})"));
  record(json(R"({"runId": "r", "projectId": "q", "createdAt": "2", "updatedAt": "3"})"));
  // The rewrite drops chapterId, otelTraceId and metadata back to their defaults instead of
  // merging them with the first row.
  EXPECT_EQ(get("r"), with(default_row("r", "q"), json(R"({"createdAt": "2", "updatedAt": "3"})")));

  // Neither run has a runId, so both go to the row with id "" and the second replaces the first,
  // leaving one listed row.
  record(json(R"({"projectId": "p", "status": "first"})"));
  record(json(R"({"projectId": "p", "status": "second"})"));
  EXPECT_EQ(get("")["status"], "second");
  EXPECT_EQ(listed_ids("p", -1), std::vector<std::string>{""});
}

TEST_F(RunTraceStore, ExportsGetTheCallersDocumentAndTheirFailuresOnlyReachStandardError) {
  std::vector<std::pair<std::string, Json>> calls;
  // Each exporter records its name and the document it got; calls is captured by reference, and
  // name and failure by copy.
  auto exporter = [&](std::string name, std::optional<std::string> failure) {
    return [&calls, name, failure](RunTraceDocument& run) -> Result<void> {
      calls.emplace_back(name, run.run());
      if (failure) return core::fail(*failure);
      return {};
    };
  };
  // task 5 and the extra key show that the exporters get the caller's document, not the normalized
  // row.
  const Json run = json(R"({"runId": "r", "projectId": "p", "task": 5, "extra": [1]})");
  struct Case {
    std::optional<std::string> file_failure;
    std::optional<std::string> network_failure;
    std::string stderr_text;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"disk full", std::nullopt, "tal-mosk: graph trace OTLP export failed: disk full\n"},
      {std::nullopt, "no route", "tal-mosk: graph trace OTLP network export failed: no route\n"},
      {"disk full", "no route",
       "tal-mosk: graph trace OTLP export failed: disk full\n"
       "tal-mosk: graph trace OTLP network export failed: no route\n"},
  };
  for (const Case& c : cases) {
    calls.clear();
    // No document builder is installed; these exporters never ask for the document.
    ScopedExporters installed({.build_document = {},
                               .write_file = exporter("file", c.file_failure),
                               .export_network = exporter("network", c.network_failure)});
    ::testing::internal::CaptureStderr();
    const auto recorded = record_run_trace(db_, run);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    // The file export is called before the network export, both run even when the first fails, and
    // neither failure affects the recorded result.
    EXPECT_TRUE(recorded);
    const std::vector<std::pair<std::string, Json>> expected = {{"file", run}, {"network", run}};
    EXPECT_EQ(calls, expected);
    // The stored row still has the default task, since 5 is not a string.
    EXPECT_EQ(get("r")["task"], "translate");
  }
}

// The exports share one build of the run's export document, made only when
// one of them asks for it.
TEST_F(RunTraceStore, TheExportDocumentIsBuiltOnceAndOnlyWhenAsked) {
  // The builder counts its calls and tags its output with the run id, so the reads can show which
  // build they got.
  int builds = 0;
  auto build = [&builds](const Json& run) {
    ++builds;
    return std::any(Json{{"of", run.at("runId")}});
  };
  std::vector<Json> seen;
  auto reads = [&seen](RunTraceDocument& run) -> Result<void> {
    // Asking for the document is what triggers the build. Per the cases, a second exporter asking
    // gets the same build instead of a new one.
    seen.push_back(*run.document<Json>());
    return {};
  };
  auto skips = [](RunTraceDocument&) -> Result<void> { return {}; };
  struct Case {
    RunTraceExport write_file;
    RunTraceExport export_network;
    int builds;
    std::size_t reads;
  };
  // The counts per case are: two readers give 1 build and 2 reads, one reader gives 1 and 1, no
  // readers give 0 and 0.
  const Case cases[] = {{reads, reads, 1, 2}, {reads, skips, 1, 1}, {skips, reads, 1, 1}, {skips, skips, 0, 0}};
  for (const Case& c : cases) {
    builds = 0;
    seen.clear();
    ScopedExporters installed({.build_document = build, .write_file = c.write_file, .export_network = c.export_network});
    ASSERT_TRUE(record_run_trace(db_, json(R"({"runId": "r"})")));
    EXPECT_EQ(builds, c.builds);
    EXPECT_EQ(seen, std::vector<Json>(c.reads, Json{{"of", "r"}}));
  }
}

TEST_F(RunTraceStore, AFailedInsertIsReturnedAndNothingIsExported) {
  int exports = 0;
  auto count = [&](RunTraceDocument&) -> Result<void> {
    ++exports;
    return {};
  };
  ScopedExporters installed({.build_document = {}, .write_file = count, .export_network = count});
  // Without a WHEN clause, this trigger refuses every insert into run_traces.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON run_traces BEGIN SELECT RAISE(ABORT, 'no room'); END");
  EXPECT_EQ(error_of(record_run_trace(db_, json(R"({"runId": "r"})"))), "no room");
  // The insert fails before either exporter runs.
  EXPECT_EQ(exports, 0);
  // The insert is compiled once per connection: after the failure and a
  // schema change it stores the next run with that run's own values.
  sql("DROP TRIGGER refuse");
  // Both exporters run once for this run, and the stored row has no values left over from the
  // refused one.
  record(json(R"({"runId": "s", "task": "chat"})"));
  EXPECT_EQ(exports, 2);
  EXPECT_EQ(get("s")["task"], "chat");
  EXPECT_TRUE(get("s")["chapterId"].is_null());
}

TEST_F(RunTraceStore, ListsAProjectNewestFirstWithinTheLimit) {
  const char* runs[] = {
      R"({"runId": "mid", "projectId": "p", "updatedAt": "2024-02"})",
      R"({"runId": "blank", "projectId": "p"})",
      R"({"runId": "new", "projectId": "p", "updatedAt": "2024-03"})",
      R"({"runId": "old", "projectId": "p", "updatedAt": "2024-01"})",
      R"({"runId": "elsewhere", "projectId": "q", "updatedAt": "2025"})",
  };
  for (const char* run : runs) record(json(run));
  // updatedAt texts sort newest first, and the missing one ("") sorts last. Project q is never
  // included. Limits of -1 and 100 return every row, and a limit of 0 returns none.
  const std::pair<std::int64_t, std::vector<std::string>> cases[] = {
      {-1, {"new", "mid", "old", "blank"}},
      {100, {"new", "mid", "old", "blank"}},
      {2, {"new", "mid"}},
      {0, {}},
  };
  for (const auto& [limit, ids] : cases) EXPECT_EQ(listed_ids("p", limit), ids) << "limit " << limit;
  EXPECT_EQ(listed_ids("nobody", -1), std::vector<std::string>{});
}

TEST_F(RunTraceStore, UnreadableRowsAreSkippedInListsButAnErrorByRunId) {
  record(json(R"({"runId": "good", "projectId": "p", "updatedAt": "2"})"));
  // "blob" has a blob chapter_id that cannot be read as text. "broken" has cut-off metadata JSON.
  sql("INSERT INTO run_traces (run_id, project_id, chapter_id, task, provider_id, model_id, status, prompt_version, "
      "harness_version, policy_version, metadata_json, created_at, updated_at) VALUES "
      "('blob', 'p', X'41', 't', 'p', 'm', 's', '1', '1', '1', '{}', '', '3'), "
      "('broken', 'p', NULL, 't', 'p', 'm', 's', '1', '1', '1', '{\"a\": ', '', '1')");

  auto rows = query_run_traces(db_, "p", -1);
  ASSERT_TRUE(rows) << rows.error();
  // The blob row is left out of the list, though its updatedAt "3" would have put it first; the
  // broken row is still listed.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["runId"], "good");
  EXPECT_EQ((*rows)[1]["runId"], "broken");
  // Cut-off metadata reads back as an empty object.
  EXPECT_EQ((*rows)[1]["metadata"], Json::object());

  // Looked up by run id, the same unreadable row is an error naming the column, while an unknown
  // id is merely missing.
  EXPECT_EQ(get("blob"), Json("error: Invalid column type Blob at index: 2, name: chapter_id"));
  EXPECT_EQ(get("unknown"), Json("missing"));
}

TEST_F(RunTraceStore, AFailureWhileSteppingIsReportedNotPassedOffAsAShorterList) {
  record(json(R"({"runId": "r", "projectId": "p", "updatedAt": "1"})"));
  // A view under the table's name whose rows fail to evaluate.
  sql("ALTER TABLE run_traces RENAME TO run_traces_backing;"
      "CREATE VIEW run_traces AS SELECT run_id, project_id, chapter_id, task, provider_id, model_id, status, "
      "prompt_version, harness_version, policy_version, json('not json') AS metadata_json, created_at, updated_at, "
      "otel_trace_id, harness_profile_id, model_behavior_profile_id, effective_profile_hash, locale_pair_id "
      "FROM run_traces_backing;");
  // The view's json('not json') fails only when a row is stepped, so the error has to come out of
  // the stepping loop instead of ending the list early.
  auto rows = query_run_traces(db_, "p", -1);
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().find("malformed JSON"), std::string::npos) << rows.error();
}

class RunTraceStrip : public RunTraceStore {
 protected:
  // 2023-11-14T22:13:20.123Z
  core::ManualClock clock_{core::SystemTime{std::chrono::milliseconds{1'700'000'000'123}}};
  // The ScopedClock relies on clock_ already being constructed, which its declaration order
  // ensures.
  core::ScopedClock pinned_{clock_};
};

// Per the cases, a row is rewritten only when its metadata parses to an object with a top-level
// "harness" key, even a null one. The rewrite keeps a fixed set of keys. In the bare case ok "yes"
// becomes false, provider becomes "unknown", the counts become 0 and the other required keys
// become null. The optional keys (otelTraceId, blocked, durationMs and the rest) appear only when
// given. harness, prompt and any other key are dropped.
TEST_F(RunTraceStrip, RewritesOnlyRunsCarryingAHarnessRecordToTheCompactKeys) {
  struct Case {
    const char* name;
    const char* metadata;
    const char* expected;  // nullptr: left untouched
  };
  const Case cases[] = {
      {"no harness", R"({"ok": true, "prompt": "long text"})", nullptr},
      {"not json", R"({"harness": )", nullptr},
      {"harness inside an array", R"([{"harness": 1}])", nullptr},
      {"bare harness", R"({"harness": {"steps": []}, "ok": "yes", "inputTokens": 12, "prompt": "x"})",
       R"({"chapterProduction":null,"error":null,"inputTokens":12,"issueCount":0,"ok":false,"outputTokens":0,)"
       R"("performance":null,"provider":"unknown","providerMetadata":null,"runContract":null,)"
       R"("runtimeTimings":null,"warningCount":0})"},
      {"every kept key",
       R"({"harness": null, "ok": true, "error": "e", "provider": "prov", "providerMetadata": {"a": 1},
           "runtimeTimings": [1], "chapterProduction": "c", "performance": 2, "inputTokens": "12",
           "outputTokens": 3, "issueCount": 4, "warningCount": 5, "runContract": {}, "otelTraceId": "t",
           "blocked": null, "aborted": false, "streamed": true, "finishReason": "stop", "truncated": false,
           "durationMs": 9.5, "contextManifest": {"k": []}, "reviewIssueCounts": {"x": 1}, "drop": 1})",
       R"({"aborted":false,"blocked":null,"chapterProduction":"c","contextManifest":{"k":[]},"durationMs":9.5,)"
       R"("error":"e","finishReason":"stop","inputTokens":"12","issueCount":4,"ok":true,"otelTraceId":"t",)"
       R"("outputTokens":3,"performance":2,"provider":"prov","providerMetadata":{"a":1},)"
       R"("reviewIssueCounts":{"x":1},"runContract":{},"runtimeTimings":[1],"streamed":true,"truncated":false,)"
       R"("warningCount":5})"},
  };
  // This counts the rows expected to be rewritten, which is what the strip call is expected to
  // return.
  std::uint64_t carrying = 0;
  for (const Case& c : cases) {
    // The metadata texts are spliced into the SQL literal; none of them contains a single quote.
    sql(std::string("INSERT INTO run_traces (run_id, project_id, task, provider_id, model_id, status, "
                    "prompt_version, harness_version, policy_version, metadata_json, created_at, updated_at) "
                    "VALUES ('") +
        c.name + "', 'p', 't', 'p', 'm', 's', '1', '1', '1', '" + c.metadata + "', 'c', 'before')");
    if (c.expected) ++carrying;
  }

  EXPECT_EQ(strip_run_trace_debug_metadata(db_), Result<std::uint64_t>(carrying));
  for (const Case& c : cases) {
    EXPECT_EQ(stored_metadata(c.name), c.expected ? c.expected : c.metadata) << c.name;
    // Rewritten rows get updatedAt set to the pinned clock, 1700000000123, and the others keep
    // "before".
    EXPECT_EQ(get(c.name)["updatedAt"], c.expected ? "1700000000123" : "before") << c.name;
  }
  // A second pass changes nothing, because rewritten metadata no longer holds a "harness" key.
  EXPECT_EQ(strip_run_trace_debug_metadata(db_), Result<std::uint64_t>(0));
}

TEST_F(RunTraceStrip, RewrittenRunsListBeforeEarlierRuns) {
  record(json(R"({"runId": "earlier", "projectId": "p", "updatedAt": "1700000000000"})"));
  record(json(R"({"runId": "stripped", "projectId": "p", "updatedAt": "1600000000000",
                  "metadata": {"harness": {}}})"));
  EXPECT_EQ(listed_ids("p", -1), (std::vector<std::string>{"earlier", "stripped"}));
  ASSERT_EQ(strip_run_trace_debug_metadata(db_), Result<std::uint64_t>(1));
  // The rewrite moves updatedAt from 1600000000000 to 1700000000123. That sorts after
  // 1700000000000, so the stripped run now lists first.
  EXPECT_EQ(listed_ids("p", -1), (std::vector<std::string>{"stripped", "earlier"}));
}

TEST_F(RunTraceStrip, AFailedUpdateEndsThePassAndKeepsEarlierRewrites) {
  record(json(R"({"runId": "first", "metadata": {"harness": 1}})"));
  record(json(R"({"runId": "frozen", "metadata": {"harness": 2}})"));
  sql("CREATE TRIGGER freeze BEFORE UPDATE ON run_traces WHEN old.run_id = 'frozen' "
      "BEGIN SELECT RAISE(ABORT, 'row is frozen'); END");
  // The trigger's message comes back as the error of the whole pass.
  EXPECT_EQ(error_of(strip_run_trace_debug_metadata(db_)), "row is frozen");
  // provider "unknown" shows that first's rewrite was kept despite the later failure. frozen's
  // metadata stays as stored.
  EXPECT_EQ(get("first")["metadata"]["provider"], "unknown");
  EXPECT_EQ(stored_metadata("frozen"), R"({"harness":2})");
}

TEST_F(RunTraceStore, APoisonedLockFailsEveryOperation) {
  record(json(R"({"runId": "r", "projectId": "p"})"));
  // The guard is destroyed while the exception is in flight on this thread; the expectations below
  // show that this leaves the lock poisoned.
  try {
    auto guard = db_.lock();
    throw std::runtime_error("task failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned(kPoisonedLock);
  // Every operation, reads as well as writes, reports the same kPoisonedLock text.
  EXPECT_EQ(error_of(record_run_trace(db_, json(R"({"runId": "s"})"))), poisoned);
  EXPECT_EQ(error_of(query_run_traces(db_, "p", -1)), poisoned);
  EXPECT_EQ(error_of(get_run_trace(db_, "r")), poisoned);
  EXPECT_EQ(error_of(strip_run_trace_debug_metadata(db_)), poisoned);
}

}  // namespace run_traces_test
}  // namespace talmosk::db
