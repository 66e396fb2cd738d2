// The chat commands the back-end worker serves, run through the invocation
// router against the real sidecar: memo and transcript files, the action
// tools, the output-file listing, proposal parsing and the catalogues.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chat/chat_methods.hpp"
#include "db/chat_store.hpp"
#include "support/proposal_worker_fixture.hpp"

namespace talmosk::testing {
namespace worker_commands_test {

using core::Json;

// Each test gets thread "thread-1" in project "proj-w", holding one user message and one assistant
// reply.
class ChatWorkerCommandsTest : public ProposalWorkerTest {
 protected:
  // Expects the command to fail and returns its error text. If it unexpectedly succeeds, "" is
  // returned, so the caller's equality check fails as well.
  std::string refused(const std::string& command, Json payload) {
    auto answer = invoke(command, std::move(payload));
    EXPECT_FALSE(answer) << command << " answered " << (answer ? answer->dump() : "");
    return answer ? "" : answer.error();
  }
  void SetUp() override {
    ProposalWorkerTest::SetUp();
    // The thread must exist before messages can be appended to it.
    ASSERT_TRUE(db::insert_chat_thread(**db_, {{"id", "thread-1"}, {"projectId", "proj-w"}, {"title", "T"}}));
    for (const auto& [role, text] : {std::pair{"user", "Question?"}, std::pair{"assistant", "Answer."}}) {
      // The ids become "m-user" and "m-assistant", and createdAt "1" before "2" puts the question
      // ahead of the answer in exported transcripts.
      ASSERT_TRUE(db::append_chat_message(**db_, {{"id", std::string("m-") + role},
                                                 {"threadId", "thread-1"},
                                                 {"role", role},
                                                 {"content", text},
                                                 {"createdAt", role[0] == 'u' ? "1" : "2"}}));
    }
  }
  // Builds an action-tool payload for project_. Passing nullptr as thread lets the refusal cases
  // leave the thread id out.
  Json tool(const std::string& name, Json context, Json thread = "thread-1") {
    return {{"projectPath", project_}, {"projectId", "proj-w"}, {"threadId", thread}, {"tool", name}, {"context", context}};
  }
  // The project folder whose id "proj-w" matches the thread's project. It is made once per fixture
  // instance, before SetUp runs.
  std::string project_ = make_project("p", "proj-w");
};

TEST_F(ChatWorkerCommandsTest, MemoAndTranscriptFiles) {
  const Json memo = ok("chat_save_memo_command",
                       {{"projectPath", project_}, {"threadId", "thread-1"}, {"filename", "notes"}, {"content", "Keep."}});
  // The memo goes under chat-output/<threadId>/, and ".md" is appended to the bare filename
  // "notes".
  EXPECT_EQ(memo, (Json{{"success", true}, {"result", {{"ok", true}, {"relativePath", "chat-output/thread-1/notes.md"}}}}));
  EXPECT_EQ(read_file(std::filesystem::path(project_) / "chat-output/thread-1/notes.md"), "Keep.");

  const Json transcript = ok("chat_export_transcript_command",
                             {{"projectPath", project_}, {"threadId", "thread-1"}, {"title", "Ch. 1: Notes!"}});
  // The title "Ch. 1: Notes!" becomes "ch-1-notes": lower case, each run of spaces and punctuation
  // turned into one hyphen, and trailing punctuation dropped.
  EXPECT_EQ(transcript["result"]["relativePath"], "chat-output/thread-1/ch-1-notes.md");
  // The transcript starts with the title as a heading, then gives each message under its role
  // heading in createdAt order, and ends with a newline.
  EXPECT_EQ(read_file(std::filesystem::path(project_) / "chat-output/thread-1/ch-1-notes.md"),
            "# Ch. 1: Notes!\n\n## User\n\nQuestion?\n\n## Assistant\n\nAnswer.\n");

  const Json listed = ok("chat_list_output_files_command", {{"projectPath", project_}});
  // The listing gives relative paths sorted by name, so "ch-1-notes.md" comes before "notes.md".
  EXPECT_EQ(listed, (Json{{"success", true},
                          {"files", Json::array({{{"relativePath", "chat-output/thread-1/ch-1-notes.md"}},
                                                 {{"relativePath", "chat-output/thread-1/notes.md"}}})}}));

  // Thread "t" does not exist, yet the last two cases fail on the filename, so segment checks run
  // before the thread lookup. A name of 161 characters is refused as too long.
  const std::pair<Json, std::string> refusals[] = {
      {{{"threadId", ""}, {"filename", "n"}}, "Thread id must be a safe filename segment."},
      {{{"threadId", ".."}, {"filename", "n"}}, "Thread id must be a safe filename segment."},
      {{{"threadId", "t"}, {"filename", "../escape"}}, "Memo filename must be a safe filename segment."},
      {{{"threadId", "t"}, {"filename", std::string(161, 'a')}}, "Memo filename must be a safe filename segment."},
  };
  for (const auto& [fields, error] : refusals) {
    Json payload{{"projectPath", project_}, {"content", "x"}};
    // The case's fields are merged over the base payload, adding the thread id and filename.
    payload.update(fields);
    EXPECT_EQ(refused("chat_save_memo_command", payload), error);
  }
}

// A thread's memo or transcript goes only into its own project's folder: the
// project id the folder's project.json names decides, before the worker is asked.
TEST_F(ChatWorkerCommandsTest, MemoAndTranscriptStayInTheThreadsProject) {
  // A second project with id "proj-other", which thread-1 does not belong to.
  const std::string other = make_project("q", "proj-other");
  ASSERT_TRUE(db::insert_chat_thread(**db_, {{"id", "thread-gone"}, {"projectId", "proj-w"}, {"title", "G"}}));
  // An archived thread; the loop below shows it is treated as not found.
  ASSERT_TRUE(db::set_chat_thread_archived(**db_, "thread-gone", "5"));
  const Json memo{{"filename", "n"}, {"content", "x"}};
  const Json transcript{{"title", "T"}};
  const struct {
    std::string command;
    Json fields;
  } cases[] = {
      {"chat_save_memo_command", {{"projectPath", other}, {"threadId", "thread-1"}}},
      {"chat_export_transcript_command", {{"projectPath", other}, {"threadId", "thread-1"}}},
      {"chat_execute_action_tool_command", tool("export_transcript", transcript)},
      {"chat_execute_action_tool_command", tool("save_chat_memo", memo)},
  };
  for (const auto& [command, fields] : cases) {
    // The direct commands start from the memo or transcript fields. The action-tool cases already
    // hold their own context.
    Json payload = command == "chat_save_memo_command" ? memo : transcript;
    payload.update(fields);
    // tool() fills in project_, so the path is swapped for the other project while projectId still
    // says "proj-w"; the call must still be refused.
    if (command == "chat_execute_action_tool_command") payload["projectPath"] = other;
    EXPECT_EQ(refused(command, payload), "Chat thread does not belong to this project.") << command;
  }
  // An unknown thread and an archived one give the same error.
  for (const std::string thread : {"no-thread", "thread-gone"}) {
    EXPECT_EQ(refused("chat_export_transcript_command", {{"projectPath", project_}, {"threadId", thread}, {"title", "T"}}),
              "Chat thread not found.");
    EXPECT_EQ(refused("chat_save_memo_command",
                      {{"projectPath", project_}, {"threadId", thread}, {"filename", "n"}, {"content", "x"}}),
              "Chat thread not found.");
  }
  // None of the refused calls created an output folder in either project.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(other) / "chat-output"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(project_) / "chat-output"));
}

TEST_F(ChatWorkerCommandsTest, ActionTools) {
  // The context's own projectPath "/elsewhere" is overridden: the file lands in project_, and the
  // title becomes a heading above the body.
  const Json memo = ok("chat_execute_action_tool_command",
                       tool("save_chat_memo", {{"filename", "idea"}, {"content", "Body"}, {"title", "Idea"},
                                               {"projectPath", "/elsewhere"}}));
  EXPECT_EQ(memo["success"], true);
  EXPECT_EQ(read_file(std::filesystem::path(project_) / "chat-output/thread-1/idea.md"), "# Idea\n\nBody");
  const Json transcript = ok("chat_execute_action_tool_command", tool("export_transcript", {{"title", "All"}}));
  EXPECT_EQ(transcript["result"]["relativePath"], "chat-output/thread-1/all.md");

  // A tool that is known but not implemented answers without an invocation error, with success
  // false and a message.
  const Json later = ok("chat_execute_action_tool_command", tool("propose_style_patch", {{"styleProposal", Json::object()}}));
  EXPECT_EQ(later, (Json{{"success", false},
                         {"result", {{"ok", false}, {"message", "propose_style_patch is not available yet."}}}}));
  // A null context still gets an answer, but the save fails.
  const Json null_context = ok("chat_execute_action_tool_command", tool("save_chat_memo", nullptr));
  EXPECT_EQ(null_context["success"], false);  // no project identity was added

  // Tool names are case-sensitive, a null thread id is refused before any lookup, and a filename
  // containing a space is not a safe segment.
  const std::pair<Json, std::string> refusals[] = {
      {tool("Save_chat_memo", Json::object(), nullptr), "Unknown action tool: Save_chat_memo"},
      {tool("export_transcript", Json::object(), nullptr), "thread_id is required for chat action tools"},
      {tool("export_transcript", Json::object(), "no-thread"), "Chat thread not found."},
      {tool("save_chat_memo", {{"filename", "a b"}}), "Memo filename must be a safe filename segment."},
  };
  for (const auto& [payload, error] : refusals) EXPECT_EQ(refused("chat_execute_action_tool_command", payload), error);
}

// The catalogues themselves are tested in catalogues_test.cpp.
TEST_F(ChatWorkerCommandsTest, ParsingAndCatalogueArguments) {
  // Even empty raw text yields a proposalCapture member.
  const Json parsed = ok("chat_parse_proposals_from_text_command", {{"rawText", ""}});
  EXPECT_TRUE(parsed.contains("proposalCapture")) << parsed.dump();
  // A fractional limit is refused, and the error names the argument.
  EXPECT_NE(refused("chat_list_skill_catalog_command", {{"limit", 2.5}}).find("limit"), std::string::npos);
  // The file catalogue needs a projectType, and its error names the missing argument.
  EXPECT_NE(refused("chat_list_file_catalog_command", {{"projectPath", project_}, {"projectId", "proj-w"}}).find("projectType"),
            std::string::npos);
}

TEST(ChatTranscriptNames, SafeNamesOfTitles) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "transcript.md"}, {"../../etc", "etc.md"}, {"Ünïcode only", "n-code-only.md"}, {"***", "transcript.md"}};
  for (const auto& [title, name] : cases) EXPECT_EQ(chat::worker::transcript_file_name(title), name) << title;
}

}  // namespace worker_commands_test
}  // namespace talmosk::testing
