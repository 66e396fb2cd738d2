// The reply text, harness summary and run-trace row a finished chat turn
// leaves, over tables of turn results.
#include <gtest/gtest.h>

#include "chat/turn_record.hpp"
#include "db/run_traces.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::chat {
namespace turn_record_test {

using core::Json;

// The cases pin the fallback order: a displayText that is only whitespace gives way to
// assistantText ("raw"), an empty object gives "", a non-blank displayText comes back untrimmed ("
// shown" keeps its spaces), and members that are not strings give "" rather than their number.
TEST(ChatTurnRecord, DisplayText) {
  const std::pair<Json, std::string> cases[] = {
      {{{"displayText", " \n "}, {"assistantText", "raw"}}, "raw"},
      {Json::object(), ""},
      {{{"displayText", "  shown"}, {"assistantText", "raw"}}, "  shown"},
      {{{"displayText", 5}, {"assistantText", 7}}, ""},
  };
  // The dumped result is streamed with each failure so the failing case can be identified.
  for (const auto& [result, text] : cases) EXPECT_EQ(chat_reply_display_text(result), text) << result.dump();
}

TEST(ChatTurnRecord, HarnessSummary) {
  const Json harness{{"blocked", false}};
  // The summary always carries promptHarness and responseHarness, null when absent; unrelated
  // members such as "ignored" are dropped, and no "partial" member appears when the flag is false.
  EXPECT_EQ(summarize_chat_harness({{"responseHarness", harness}, {"ignored", 1}}, false),
            (Json{{"promptHarness", nullptr}, {"responseHarness", harness}}));
  // With the flag true, "partial" is added, proposalCapture is copied even though it is null, and
  // a boolean strictProposalDisplay is kept.
  EXPECT_EQ(summarize_chat_harness({{"proposalCapture", nullptr}, {"strictProposalDisplay", true}}, true),
            (Json{{"promptHarness", nullptr},
                  {"responseHarness", nullptr},
                  {"partial", true},
                  {"proposalCapture", nullptr},
                  {"strictProposalDisplay", true}}));
  // A strictProposalDisplay given as the string "true" is not copied, so only a real boolean
  // passes through.
  EXPECT_FALSE(summarize_chat_harness({{"strictProposalDisplay", "true"}}, false).contains("strictProposalDisplay"));
}

TEST(ChatTurnRecord, RunTraceRowUnderTheChatContract) {
  auto test_db = testing::open_test_db();
  db::AppDb& db = **test_db;
  // The padded model name checks trimming ("gpt-test" in the row), and the planted key lets the
  // test confirm that settings secrets never reach a trace row.
  const Json settings{{"activeApiModel", " gpt-test "}, {"apiKey", "sk-planted-in-settings"}};
  struct Case {
    Json result;
    std::string status;
    // Members of the row that are not listed here are not compared.
    Json expected;  // the members of the row checked
  };
  // Run-a has neither provider nor contract, so the defaults apply. Run-b's contract overrides
  // them: the trimmed providerProfileId wins over "openai", an empty promptVersion is kept as "",
  // a numeric harnessVersion falls back to the default, and a blank localePairId becomes null.
  const Case cases[] = {
      {{{"runId", "run-a"}}, "completed",
       {{"providerId", "unknown"}, {"modelId", "gpt-test"}, {"promptVersion", "chat-prompt-v1"},
        {"harnessVersion", "chat-harness-v2"}, {"policyVersion", "chat-policy-v1"}, {"harnessProfileId", nullptr}}},
      {{{"runId", "run-b"},
        {"provider", "openai"},
        {"runContract",
         {{"promptVersion", ""}, {"harnessVersion", 3}, {"modelId", "m-contract"},
          {"providerProfileId", " profile-1 "}, {"harnessProfileId", " h1 "}, {"localePairId", "  "}}}},
       "aborted",
       {{"providerId", "profile-1"}, {"modelId", "m-contract"}, {"promptVersion", ""},
        {"harnessVersion", "chat-harness-v2"}, {"harnessProfileId", "h1"}, {"localePairId", nullptr},
        {"status", "aborted"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.dump());
    ASSERT_TRUE(record_chat_run_trace(db, "proj-r", settings, c.result, c.status, "1700000000000", 12));
  }
  // A second recording of a run id replaces its row.
  ASSERT_TRUE(record_chat_run_trace(db, "proj-r", settings, cases[0].result, "blocked", "1700000000001", 3));
  auto rows = db::query_run_traces(db, "proj-r", -1);
  ASSERT_TRUE(rows) << rows.error();
  // Three recordings leave two rows because the repeat of run-a replaced its row instead of adding
  // one.
  ASSERT_EQ(rows->size(), 2u);
  for (const Json& row : *rows) {
    // No row order is assumed, so each row is matched to its case by runId.
    const Case& c = row["runId"] == "run-a" ? cases[0] : cases[1];
    // Run-a's expected members omit "status" because its status was overwritten to "blocked".
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(row[key], value) << key;
    EXPECT_EQ(row["task"], "chat");
    EXPECT_EQ(row["chapterId"], nullptr);
    // The key planted in settings must not appear anywhere in the dumped row.
    EXPECT_EQ(row.dump().find("sk-planted"), std::string::npos);
  }
  // The replaced row is picked by runId rather than by position.
  const Json& replaced = (*rows)[0]["runId"] == "run-a" ? (*rows)[0] : (*rows)[1];
  EXPECT_EQ(replaced["status"], "blocked");
  EXPECT_EQ(replaced["createdAt"], "1700000000001");
}

}  // namespace turn_record_test
}  // namespace talmosk::chat
