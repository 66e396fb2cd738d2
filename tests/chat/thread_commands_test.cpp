// The chat thread commands and the helper-turn recorder through the command
// surface, on a fresh app.db with a clock the tests move by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "db/chat_store.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::testing {
namespace thread_commands_test {

using core::Json;

class ChatThreadCommandsTest : public CommandSurfaceTest {
 protected:
  // Creates a thread through the command and returns the thread object of the answer; keys in
  // extra replace or add to the base payload.
  Json create(const std::string& project, Json extra = Json::object()) {
    Json payload{{"projectId", project}, {"projectType", "translation"}};
    payload.update(extra);
    return ok("create_chat_thread", payload)["thread"];
  }
  // Moves the fixture clock forward by 5 ms, so writes after a tick carry a later time.
  void tick() { clock_.advance(std::chrono::milliseconds(5)); }
  // Writes straight through the store, not the commands, stamped with the current clock time. Ids
  // come from next_message_, so each one is unique within a test.
  void append(const std::string& thread, const std::string& role, const std::string& content) {
    auto stored = db::append_chat_message(**db_, {{"id", "m-" + std::to_string(next_message_++)},
                                                  {"threadId", thread},
                                                  {"role", role},
                                                  {"content", content},
                                                  {"createdAt", core::get_unix_time_ms()}});
    ASSERT_TRUE(stored) << stored.error();
  }
  std::vector<std::string> contents(const Json& messages) {
    std::vector<std::string> texts;
    for (const Json& message : messages) texts.push_back(message["content"]);
    return texts;
  }
  int next_message_ = 0;
};

TEST_F(ChatThreadCommandsTest, CreateListRenameArchive) {
  const Json thread = create("proj-a");
  EXPECT_EQ(thread["title"], "New thread");
  EXPECT_EQ(thread["pinnedChapterId"], nullptr);
  EXPECT_EQ(thread["archived"], false);
  // The clock is pinned, so both stamps equal kPinnedTime.
  EXPECT_EQ(thread["createdAt"], kPinnedTime);
  EXPECT_EQ(thread["updatedAt"], kPinnedTime);
  EXPECT_TRUE(thread["id"].get<std::string>().starts_with("chat-thread-"));

  tick();
  // An explicit empty title is kept as given and not replaced by the default.
  const Json titled = create("proj-a", {{"title", ""}, {"pinnedChapterId", "ch-2"}});
  EXPECT_EQ(titled["title"], "");
  EXPECT_NE(titled["id"], thread["id"]);  // same millisecond elsewhere never repeats an id
  EXPECT_EQ(ok("list_chat_threads", {{"projectId", "proj-b"}}), (Json{{"success", true}, {"threads", Json::array()}}));

  Json threads = ok("list_chat_threads", {{"projectId", "proj-a"}})["threads"];
  ASSERT_EQ(threads.size(), 2u);
  // The second thread, created 5 ms later, lists first.
  EXPECT_EQ(threads[0]["id"], titled["id"]);
  EXPECT_EQ(threads[0]["pinnedChapterId"], "ch-2");

  tick();
  // The rename leaves the title untrimmed. Because it follows a tick, that thread becomes the most
  // recently updated and moves to the front.
  const Json renamed = ok("rename_chat_thread", {{"threadId", thread["id"]}, {"title", "  Spaced  "}})["thread"];
  EXPECT_EQ(renamed["title"], "  Spaced  ");
  threads = ok("list_chat_threads", {{"projectId", "proj-a"}})["threads"];
  EXPECT_EQ(threads[0]["id"], thread["id"]);

  EXPECT_EQ(ok("archive_chat_thread", {{"threadId", thread["id"]}}), (Json{{"success", true}}));
  // Archiving an unknown id still answers success.
  EXPECT_EQ(ok("archive_chat_thread", {{"threadId", "no-such-thread"}}), (Json{{"success", true}}));
  threads = ok("list_chat_threads", {{"projectId", "proj-a"}})["threads"];
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]["id"], titled["id"]);
  // An archived thread is still renamed, and stays archived.
  EXPECT_EQ(ok("rename_chat_thread", {{"threadId", thread["id"]}, {"title", "Kept"}})["thread"]["archived"], true);
  // Renaming an unknown thread passes the store's own no-rows error through.
  EXPECT_EQ(refused("rename_chat_thread", {{"threadId", "no-such-thread"}, {"title", "x"}}), "Query returned no rows");
}

TEST_F(ChatThreadCommandsTest, MessagesKeepTheNewestAndRefuseOtherProjects) {
  const std::string thread = create("proj-a")["id"];
  // 250 messages alternate between user and assistant, and the clock moves only every third one,
  // so up to three share a millisecond. The list must still keep them in insertion order.
  for (int i = 0; i < 250; ++i) {
    append(thread, i % 2 ? "assistant" : "user", "m" + std::to_string(i));
    if (i % 3 == 0) tick();  // several messages share a millisecond
  }
  const Json by_default = ok("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-a"}})["messages"];
  // Without a limit, the newest 200 come back oldest first: m50 to m249.
  ASSERT_EQ(by_default.size(), 200u);
  EXPECT_EQ(by_default.front()["content"], "m50");
  EXPECT_EQ(by_default.back()["content"], "m249");
  const auto all = contents(ok("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-a"}, {"limit", 500}})["messages"]);
  ASSERT_EQ(all.size(), 250u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], "m" + std::to_string(i));
  // A limit of 0 gives an empty list, while -1 is refused with an error naming the limit.
  EXPECT_TRUE(ok("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-a"}, {"limit", 0}})["messages"].empty());

  EXPECT_NE(refused("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-a"}, {"limit", -1}}).find("limit"),
            std::string::npos);
  EXPECT_EQ(refused("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-b"}}),
            "Chat thread does not belong to this project.");
  EXPECT_EQ(refused("list_chat_messages", {{"threadId", "nope"}, {"projectId", "proj-a"}}), "Chat thread not found.");
  // Once archived, the thread reads as not found for listing.
  ok("archive_chat_thread", {{"threadId", thread}});
  EXPECT_EQ(refused("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-a"}}), "Chat thread not found.");
}

TEST_F(ChatThreadCommandsTest, HelperTurnStoresTrimmedPairAndTitlesOnce) {
  const std::string thread = create("proj-a")["id"];
  const Json base{{"projectPath", "/unused"}, {"projectId", "proj-a"}, {"threadId", thread}};
  struct Refusal {
    const char* user;
    const char* assistant;
    const char* project;
    const char* error;
  };
  // Whitespace-only user text, whitespace-only assistant text and another project's thread are
  // each refused. The count check below shows none of the three stored a user message.
  const Refusal refusals[] = {
      {" \n\t", "reply", "proj-a", "User message is empty."},
      {"text", "  \n", "proj-a", "Assistant message is empty."},
      {"text", "reply", "proj-b", "Chat thread does not belong to this project."},
  };
  for (const Refusal& r : refusals) {
    Json payload = base;
    payload.update(Json{{"userContent", r.user}, {"assistantContent", r.assistant}, {"projectId", r.project}});
    EXPECT_EQ(refused("chat_record_module_helper_turn_command", payload), r.error);
  }
  EXPECT_EQ(*db::count_thread_messages_by_role(**db_, thread, "user"), 0);

  Json first = base;
  first.update(Json{{"userContent", "  /revise Tighten the opening paragraph \n"},
                    {"assistantContent", "\n Done: revised. \n"},
                    {"contextChapterIds", Json::array({"c1"})}});
  // Both contents are trimmed before storing, and the first pair titles the thread from the slash
  // command's text.
  const Json answer = ok("chat_record_module_helper_turn_command", first);
  EXPECT_EQ(answer["thread"]["title"], "Tighten the opening paragraph");
  Json second = base;
  second.update(Json{{"userContent", "again please"}, {"assistantContent", "ok"}});
  // The second pair's answer has no thread, because the title is set only once.
  EXPECT_EQ(ok("chat_record_module_helper_turn_command", second), (Json{{"success", true}}));

  const Json messages = ok("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-a"}})["messages"];
  // All four rows share the pinned millisecond and still list in the order they were written.
  ASSERT_EQ(messages.size(), 4u);  // all stored in one pinned millisecond, in order
  EXPECT_EQ(messages[0]["content"], "/revise Tighten the opening paragraph");
  EXPECT_EQ(messages[1]["content"], "Done: revised.");
  EXPECT_EQ(messages[1]["role"], "assistant");
  // The assistant row gets a passing harness report; the user row gets an empty object and no run
  // id.
  EXPECT_EQ(messages[1]["harness"], (Json{{"ok", true}, {"issues", Json::array()}, {"warnings", Json::array()}}));
  EXPECT_EQ(messages[0]["harness"], Json::object());
  EXPECT_EQ(messages[0]["runId"], nullptr);
  EXPECT_NE(messages[0]["id"], messages[1]["id"]);
}

}  // namespace thread_commands_test
}  // namespace talmosk::testing
