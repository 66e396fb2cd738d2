// The trace-file export and the span list of a run's re-emission.
#include "telemetry/graph_trace_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/run_traces.hpp"
#include "run_trace_samples.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/graph_trace_network.hpp"
#include "telemetry/run_trace_otlp_document.hpp"

namespace talmosk::telemetry {
namespace graph_trace_file_test {

using core::Json;
using testing::ScopedEnv;
using testing::TempDir;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const Json kRun = Json::parse(R"({"runId": "r1", "task": "summarize", "status": "blocked", "createdAt": "1000",
    "metadata": {"runtimeTimings": {"providerHttpMs": 40}, "performance": {"nodes": [{"nodeId": "a", "durationMs": 5}]}}})");

// A database whose stored runs go through the trace-file export start-up
// installs (the network export left out), restored on destruction.
class FileOnlyRecorder {
 public:
  FileOnlyRecorder() : previous_(db::set_run_trace_exporters(file_only_exporters())) {}
  ~FileOnlyRecorder() { db::set_run_trace_exporters(previous_); }
  FileOnlyRecorder(const FileOnlyRecorder&) = delete;
  FileOnlyRecorder& operator=(const FileOnlyRecorder&) = delete;

  db::AppDb& db() const { return **db_; }

 private:
  static db::RunTraceExporters file_only_exporters() {
    db::RunTraceExporters exporters = graph_trace_exporters();
    exporters.export_network = {};
    return exporters;
  }

  db::RunTraceExporters previous_;
  std::unique_ptr<testing::TestDb> db_ = testing::open_test_db();
};

TEST(GraphTraceFile, PathIsTrimmedAndBlankMeansNone) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt}, {" \t ", std::nullopt}, {" /tmp/x.jsonl\n", "/tmp/x.jsonl"}};
  for (const auto& [value, expected] : cases) {
    const ScopedEnv env("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", value);
    EXPECT_EQ(read_graph_trace_file_path(), expected);
  }
}

TEST(GraphTraceFile, AppendsOneCompactLinePerRun) {
  TempDir dir;
  const auto path = dir.path() / "trace.jsonl";
  {
    const ScopedEnv env("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", "   ");
    ASSERT_TRUE(write_graph_trace_otlp_file(kRun));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  const ScopedEnv env("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", " " + path.string() + " ");
  ASSERT_TRUE(write_graph_trace_otlp_file(kRun));
  const std::string line = core::to_compact_json(build_run_trace_otlp_document(kRun)) + "\n";
  EXPECT_EQ(file_text(path), line);
  ASSERT_TRUE(write_graph_trace_otlp_file(kRun));
  EXPECT_EQ(file_text(path), line + line);
}

TEST(GraphTraceFile, StoredRunsReachTheFileInOrder) {
  TempDir dir;
  const auto path = dir.path() / "trace.jsonl";
  const ScopedEnv env("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", path.string());
  const FileOnlyRecorder recorder;
  Json first = kRun;
  first["projectId"] = "p1";
  Json second = first;
  second["runId"] = "r2";
  Json third = first;
  third["runId"] = "r3";
  // Stored runs' lines are queued for the file export's thread; a line
  // written directly still follows every line queued before it.
  EXPECT_TRUE(db::record_run_trace(recorder.db(), first));
  EXPECT_TRUE(db::record_run_trace(recorder.db(), second));
  ASSERT_TRUE(write_graph_trace_otlp_file(third));
  EXPECT_TRUE(db::record_run_trace(recorder.db(), first));
  flush_graph_trace_file();
  const auto line = [](const Json& run) { return core::to_compact_json(build_run_trace_otlp_document(run)) + "\n"; };
  EXPECT_EQ(file_text(path), line(first) + line(second) + line(third) + line(first));
}

// The exact bytes of the line each sample run becomes, written directly and
// through the recorder with the exporters start-up installs. Readers of the
// trace file depend on them: a change here must be deliberate.
TEST(GraphTraceFile, EachSampleRunsLineIsPinned) {
  const std::string golden =
      file_text(std::filesystem::path(talmosk::testing::tests_source_dir()) / "telemetry/golden/run_trace_export.jsonl");
  TempDir dir;
  const auto direct = dir.path() / "direct.jsonl";
  const auto recorded = dir.path() / "recorded.jsonl";
  {
    const ScopedEnv env("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", direct.string());
    for (const Json& run : sample_run_traces()) ASSERT_TRUE(write_graph_trace_otlp_file(run));
  }
  const ScopedEnv env("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", recorded.string());
  const auto previous = db::set_run_trace_exporters(graph_trace_exporters());
  auto test_db = testing::open_test_db();
  for (const Json& run : sample_run_traces()) EXPECT_TRUE(db::record_run_trace(**test_db, run));
  flush_graph_trace_file();
  db::set_run_trace_exporters(previous);
  EXPECT_EQ(file_text(direct), golden);
  EXPECT_EQ(file_text(recorded), golden);
}

// Each line lands in the file the path names when it is written, even when
// the file written before was moved away, deleted or replaced meanwhile:
// written directly, or queued by the recorder and written by the export's thread.
TEST(GraphTraceFile, EachLineGoesToTheFileThePathNamesThen) {
  const FileOnlyRecorder recorder;
  const auto record = [&] {
    ASSERT_TRUE(db::record_run_trace(recorder.db(), kRun));
    flush_graph_trace_file();
  };
  const auto write = [] { ASSERT_TRUE(write_graph_trace_otlp_file(kRun)); };
  const std::pair<const char*, std::function<void()>> ways[] = {{"written", write}, {"recorded", record}};
  const std::string line = core::to_compact_json(build_run_trace_otlp_document(kRun)) + "\n";
  struct Case {
    const char* name;
    void (*change)(const std::filesystem::path& path, const std::filesystem::path& aside);
    std::string at_path_after;  // what the path's file holds after the second line
    std::string aside_after;    // what the moved-away file holds (when one was moved)
  };
  const Case cases[] = {
      {"unchanged", [](const auto&, const auto&) {}, line + line, ""},
      {"moved away", [](const auto& path, const auto& aside) { std::filesystem::rename(path, aside); }, line, line},
      {"deleted", [](const auto& path, const auto&) { std::filesystem::remove(path); }, line, ""},
      {"replaced",
       [](const auto& path, const auto& aside) {
         std::ofstream(aside) << "kept\n";
         std::filesystem::rename(aside, path);
       },
       "kept\n" + line, ""},
  };
  for (const auto& [way, append_line] : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way) + ", " + c.name);
      TempDir dir;
      const auto path = dir.path() / "trace.jsonl";
      const auto aside = dir.path() / "aside.jsonl";
      const ScopedEnv env("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", path.string());
      append_line();
      c.change(path, aside);
      append_line();
      EXPECT_EQ(file_text(path), c.at_path_after);
      EXPECT_EQ(std::filesystem::exists(aside) ? file_text(aside) : "", c.aside_after);
    }
  }
}

TEST(GraphTraceFile, MissingFolderIsAnOpenError) {
  TempDir dir;
  const auto path = dir.path() / "missing" / "trace.jsonl";
  const ScopedEnv env("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", path.string());
  const auto written = write_graph_trace_otlp_file(kRun);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "graph trace OTLP file open failed (" + path.string() + "): No such file or directory");
}

// A stored run's line that cannot be written leaves the recording done and
// says why on standard error, once the export's thread reaches it.
TEST(GraphTraceFile, AQueuedLineThatFailsIsReportedOnStandardError) {
  TempDir dir;
  const auto path = dir.path() / "missing" / "trace.jsonl";
  const ScopedEnv env("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", path.string());
  const FileOnlyRecorder recorder;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(db::record_run_trace(recorder.db(), kRun));
  flush_graph_trace_file();
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stderr_text, "tal-mosk: graph trace OTLP export failed: graph trace OTLP file open failed (" + path.string() +
                             "): No such file or directory\n");
  EXPECT_TRUE(db::get_run_trace(recorder.db(), "r1").value().has_value());
}

TEST(GraphTraceFile, LiveTraceIdLeavesOutTheProviderSpans) {
  const auto names = [](Json run) {
    std::vector<std::string> out;
    for (const Json& span : extract_run_trace_otlp_spans(run)) out.push_back(span.at("name").get<std::string>());
    return out;
  };
  const std::vector<std::string> all{"tal_mosk.memory", "tal_mosk.graph.node", "gen_ai.client.inference",
                                     "tal_mosk.harness"};
  const std::vector<std::string> without{"tal_mosk.memory", "tal_mosk.graph.node", "tal_mosk.harness"};
  Json run = kRun;
  EXPECT_EQ(names(run), all);
  run["otelTraceId"] = "   ";
  EXPECT_EQ(names(run), all);
  run["metadata"]["otelTraceId"] = "not even hex";
  EXPECT_EQ(names(run), without);
  run.erase("otelTraceId");
  run["metadata"].erase("otelTraceId");
  run["otelTraceId"] = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(names(run), without);
  EXPECT_EQ(names(Json("not a record")), std::vector<std::string>{"tal_mosk.run"});
}

// The exit hook writes the queued lines; a run stored after it is written at
// once. Last in this file: the export's thread stays stopped for the process.
TEST(GraphTraceFile, ShutdownWritesTheQueuedLinesAndLaterOnesAtOnce) {
  TempDir dir;
  const auto path = dir.path() / "trace.jsonl";
  const ScopedEnv env("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", path.string());
  const FileOnlyRecorder recorder;
  const std::string line = core::to_compact_json(build_run_trace_otlp_document(kRun)) + "\n";
  EXPECT_TRUE(db::record_run_trace(recorder.db(), kRun));
  shutdown_graph_trace_file();
  EXPECT_EQ(file_text(path), line);
  EXPECT_TRUE(db::record_run_trace(recorder.db(), kRun));
  EXPECT_EQ(file_text(path), line + line);
}

}  // namespace graph_trace_file_test
}  // namespace talmosk::telemetry
