// The run-trace purge and the developer corpus export through the command
// surface; the export reaches the real sidecar.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/app_settings.hpp"
#include "db/run_traces.hpp"
#include "support/proposal_worker_fixture.hpp"

namespace talmosk::testing {
namespace run_trace_commands_test {

using core::Json;

// The same gate as the run bundle, but with the export's own message.
constexpr const char* kDisabled =
    "Dev trace export is disabled. Set TAL_MOSK_INTERNAL_RETRIEVE=1 or enable debug full run traces in App settings.";
// Secret marker that must never reach the corpus file.
constexpr const char* kPlanted = "sk-planted-corpus-secret";

class RunTraceCommands : public ProposalWorkerTest {
 protected:
  // createdAt and updatedAt are both set to the run id, so "1", "2" and "3" double as millisecond
  // times.
  void record(const std::string& run_id, const std::string& status, Json metadata) {
    ASSERT_TRUE(db::record_run_trace(**db_, {{"runId", run_id},
                                             {"projectId", "proj-t"},
                                             {"status", status},
                                             {"createdAt", run_id},
                                             {"updatedAt", run_id},
                                             {"metadata", std::move(metadata)}}));
  }
  // As a member, this keeps the gate variable unset for each whole test unless a test sets its own
  // ScopedEnv.
  ScopedEnv retrieve_{"TAL_MOSK_INTERNAL_RETRIEVE", std::nullopt};
};

// On an empty store everything is 0. Afterwards only the trace with a harness key counts, and that
// key is removed from its metadata.
TEST_F(RunTraceCommands, PurgeCountsOnlyTracesWithHarnessPayloads) {
  EXPECT_EQ(ok("purge_debug_run_traces_command", Json::object()),
            (Json{{"success", true}, {"purged", 0}, {"l2OutboxPurged", 0}}));
  record("1", "completed", {{"harness", {{"issues", Json::array({"x"})}}}, {"ok", true}});
  record("2", "completed", {{"ok", true}});
  EXPECT_EQ(ok("purge_debug_run_traces_command", Json::object())["purged"], 1);
  EXPECT_FALSE((*db::get_run_trace(**db_, "1"))->at("metadata").contains("harness"));
}

TEST_F(RunTraceCommands, TheExportIsGatedByInternalRetrieval) {
  // With the variable unset and the setting off, the command fails. The setting alone opens it,
  // and an unknown project exports 0.
  EXPECT_EQ(invoke("export_dev_traces_for_corpus_command", {{"projectId", "none"}}).error(), kDisabled);
  ASSERT_TRUE(db::set_app_setting(**db_, "debug_full_run_traces", "true", "1"));
  EXPECT_EQ(ok("export_dev_traces_for_corpus_command", {{"projectId", "none"}})["exported"], 0);
}

TEST_F(RunTraceCommands, TheExportWritesTheFilteredTracesWithoutSecrets) {
  ScopedEnv enabled{"TAL_MOSK_INTERNAL_RETRIEVE", " TRUE "};
  record("1", "completed", {{"request", {{"settings", {{"apiKey", kPlanted}, {"model", "m"}}}}}});
  record("2", "failed", {{"ok", false}});
  // Run 3's metadata is an array holding runtime secrets; it must still be exported without them.
  record("3", "completed", Json::array({{{"__runtimeSecrets", {{"openai", kPlanted}}}}}));

  const Json exported = ok("export_dev_traces_for_corpus_command",
                           {{"projectId", "proj-t"}, {"filters", {{"status", "completed"}}}});
  // received counts every trace of the project (3). exported counts those passing the status
  // filter: runs 1 and 3.
  EXPECT_EQ(exported["received"], 3);
  EXPECT_EQ(exported["exported"], 2);
  const std::filesystem::path path = exported["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), data_.path() / "TalMoskStudio" / "dev-trace-corpus");
  const std::string corpus = read_file(path);
  // The apiKey value is stripped while neighbouring settings such as the model are kept.
  EXPECT_EQ(corpus.find(kPlanted), std::string::npos);
  EXPECT_NE(corpus.find("\"model\":\"m\""), std::string::npos);

  // A limit of 0 receives nothing. Unknown filter keys and a non-text task filter are errors, not
  // ignored.
  EXPECT_EQ(ok("export_dev_traces_for_corpus_command", {{"projectId", "proj-t"}, {"limit", 0}})["received"], 0);
  EXPECT_EQ(invoke("export_dev_traces_for_corpus_command", {{"projectId", "proj-t"}, {"filters", {{"since", "1"}}}})
                .error(),
            "Unknown trace filter: since");
  EXPECT_EQ(invoke("export_dev_traces_for_corpus_command", {{"projectId", "proj-t"}, {"filters", {{"task", 1}}}})
                .error(),
            "Trace filter task must be a text or a list of texts.");
}

}  // namespace run_trace_commands_test
}  // namespace talmosk::testing
