/*
 * Tests handle_shell_operation, which takes an Invocation named like plugin:area|name and answers
 * through its ReplyChannel in a shell that has no native window. Window, app and event operations
 * answer fixed values, and emit forwards events to runtime subscribers. Path operations read the
 * environment and the file system, and dialog operations go to whichever backend
 * platform::set_dialog_backend installed. Most tests run commands through answer_of and compare
 * the single answer with an expected Result, so an operation that never answers fails.
 */
#include "shell/server/shell_operations.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operation_reply.hpp"
#include "platform/scripted_dialogs.hpp"
#include "runtime/event_bus.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::shell {
namespace shell_operations_test {

using core::Json;

// answer_of captures whatever the handler sends back through the reply channel; the result is
// nullopt if nothing was sent.
std::optional<core::Result<Json>> run(std::string command, Json args = Json::object()) {
  return answer_of([](Invocation&& invocation) { handle_shell_operation(std::move(invocation)); }, std::move(command),
                   std::move(args));
}

// One command, its arguments, and the exact value or error it must answer with.
struct Case {
  std::string command;
  Json args;
  core::Result<Json> expected;
};

void expect_answers(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // SCOPED_TRACE names the failing case, since every case shares the same assertions.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const auto answer = run(c.command, c.args);
    // ASSERT returns from this helper, so any cases after one that never answered are not run.
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST(ShellOperations, RecognisesTheirNames) {
  // Any area counts: a name passes if it starts with lower-case plugin: and has a | after the
  // area.
  EXPECT_TRUE(is_shell_operation("plugin:window|minimize"));
  EXPECT_TRUE(is_shell_operation("plugin:anything|else"));
  EXPECT_FALSE(is_shell_operation("save_project"));
  EXPECT_FALSE(is_shell_operation("plugin:window"));
  EXPECT_FALSE(is_shell_operation("Plugin:window|minimize"));
}

TEST(ShellOperations, WindowAppAndEventOperationsAnswerWithoutANativeWindow) {
  // Window queries answer as though no window exists: not maximized, not minimizable and with a
  // fixed inner size.
  expect_answers({
      {"plugin:window|minimize", Json::object(), Json(nullptr)},
      {"plugin:window|toggle_maximize", {{"label", "main"}}, Json(nullptr)},
      {"plugin:window|start_dragging", Json::object(), Json(nullptr)},
      {"plugin:window|close", Json::object(), Json(nullptr)},
      {"plugin:window|is_maximized", {{"label", "main"}}, Json(false)},
      {"plugin:window|is_minimizable", Json::object(), Json(false)},
      {"plugin:window|is_maximizable", Json::object(), Json(false)},
      {"plugin:window|inner_size", Json::object(), Json({{"width", 1400}, {"height", 900}})},
      {"plugin:window|title", Json::object(), Json("Tal Mosk Studio")},
      {"plugin:app|name", Json::object(), Json("Tal Mosk Studio")},
      {"plugin:app|version", Json::object(), Json("1.0.0")},
      {"plugin:app|shell_version", Json::object(), Json("1.0.0")},
      {"plugin:app|identifier", Json::object(), Json("com.talmosk.studio")},
      {"plugin:event|unlisten", {{"event", "chat-stream-chunk"}, {"eventId", 3}}, Json(nullptr)},
      {"plugin:event|emit", {{"event", "x"}}, Json(nullptr)},
  });
  // listen answers an integer id, and two listens must get different ids.
  const auto first = run("plugin:event|listen", {{"event", "chat-stream-chunk"}, {"handler", 7}});
  const auto second = run("plugin:event|listen", {{"event", "native-consult-progress"}, {"handler", 8}});
  ASSERT_TRUE(first && *first && (*first)->is_number_integer());
  ASSERT_TRUE(second && *second);
  EXPECT_NE(**first, **second);
}

TEST(ShellOperations, CloseRunsTheInstalledExitOnlyAfterItHasBeenAnswered) {
  std::vector<std::string> steps;
  // The close handler is process-wide, so it is reset to nullptr below to keep it from running in
  // later tests.
  set_window_close_handler([&steps] { steps.push_back("exit"); });
  for (const char* command : {"plugin:window|minimize", "plugin:window|close"}) {
    // Each reply records whether it was answered or refused, in the order the replies arrive.
    handle_shell_operation(Invocation{command, Json::object(), ReplyChannel([&steps, command](core::Result<Json> outcome) {
                                        steps.push_back(std::string(command) + (outcome ? " answered" : " refused"));
                                      })});
  }
  set_window_close_handler(nullptr);
  // "exit" comes after close's answer, which shows the exit handler runs only once the reply has
  // been sent.
  EXPECT_EQ(steps, (std::vector<std::string>{"plugin:window|minimize answered", "plugin:window|close answered", "exit"}));
}

TEST(ShellOperations, AnEmittedEventReachesEveryListenerAndBadNamesAreRefused) {
  std::vector<std::string> seen;
  // Each emitted event reaches this listener as its name followed by its dumped payload.
  auto subscription = runtime::subscribe_events(
      [&](std::string_view name, const Json& payload) { seen.push_back(std::string(name) + payload.dump()); });
  expect_answers({
      {"plugin:event|emit", {{"event", "native-chapter-production-progress"}, {"payload", {{"step", 1}}}}, Json(nullptr)},
      {"plugin:event|emit_to", {{"event", "a/b:c_d"}, {"target", {{"kind", "Any"}}}}, Json(nullptr)},
  });
  // An event without a payload shows as null, as in a/b:c_dnull, and emit_to with target Any
  // reaches this listener just as emit does.
  EXPECT_EQ(seen, (std::vector<std::string>{R"(native-chapter-production-progress{"step":1})", "a/b:c_dnull"}));
  // A newline in the name, a non-string name and a missing name all get this same refusal.
  const core::Result<Json> refused =
      core::fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  expect_answers({
      {"plugin:event|emit", {{"event", "bad\nevent: forged"}}, refused},
      {"plugin:event|emit", {{"event", 5}}, refused},
      {"plugin:event|emit", Json::object(), refused},
  });
  // The count is still 2, so none of the refused events reached the listener.
  EXPECT_EQ(seen.size(), 2u);
}

TEST(ShellOperations, UnknownOperationsAndWindowlessAreasAreRefused) {
  // Unknown names, including unknown operations in known areas such as window and dialog, are
  // refused as not found. The menu and tray areas get a separate refusal because they need a
  // native window.
  expect_answers({
      {"plugin:window|set_title", Json::object(), core::fail("Command plugin:window|set_title not found")},
      {"plugin:dialog|confirm", Json::object(), core::fail("Command plugin:dialog|confirm not found")},
      {"plugin:unknown|thing", Json::object(), core::fail("Command plugin:unknown|thing not found")},
      {"not_a_plugin", Json::object(), core::fail("Command not_a_plugin not found")},
      {"plugin:menu|new", Json::object(), core::fail("plugin:menu|new is not supported without a native window.")},
      {"plugin:tray|new", Json::object(), core::fail("plugin:tray|new is not supported without a native window.")},
  });
}

TEST(ShellOperations, PathOperations) {
  testing::TempDir data;
  // XDG_DATA_HOME and HOME are pinned so that the folder answers do not depend on the machine
  // running the test.
  testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  testing::ScopedEnv home("HOME", "/home/reader");
  const std::string base = data.path().string();
  const std::string cwd = std::filesystem::current_path().string();
  // The expected answers for folders 5, 15 and 21 come from the environment set above. An unknown
  // number or a name given in place of a number is refused. join collapses b/.. to give a/c/d.txt.
  // resolve starts from the working folder unless a part is absolute, so /x then ../y gives /y.
  // extname gives only the last suffix, without its dot. basename drops ext only when something
  // would remain, so /a/.md stays .md.
  expect_answers({
      {"plugin:path|resolve_directory", {{"directory", 5}}, Json(base)},
      {"plugin:path|resolve_directory", {{"directory", 15}, {"path", "logs/today"}}, Json(base + "/TalMoskStudio/logs/today")},
      {"plugin:path|resolve_directory", {{"directory", 21}}, Json("/home/reader")},
      {"plugin:path|resolve_directory", {{"directory", 99}}, core::fail("The folder 99 is not known on this system.")},
      {"plugin:path|resolve_directory", {{"directory", "Home"}},
       core::fail("invalid args `directory` for command `plugin:path|resolve_directory`: expected a folder number")},
      {"plugin:path|join", {{"paths", {"a", "b/../c", "d.txt"}}}, Json("a/c/d.txt")},
      {"plugin:path|join", {{"paths", {"a", 2}}},
       core::fail("invalid args `paths` for command `plugin:path|join`: expected a list of strings")},
      {"plugin:path|resolve", {{"paths", {"x", "y"}}}, Json(cwd + "/x/y")},
      {"plugin:path|resolve", {{"paths", {"/x", "../y"}}}, Json("/y")},
      {"plugin:path|normalize", {{"path", "/a/./b/../c"}}, Json("/a/c")},
      {"plugin:path|dirname", {{"path", "/a/b/c.txt"}}, Json("/a/b")},
      {"plugin:path|dirname", {{"path", "c.txt"}}, core::fail("The path c.txt has no parent folder.")},
      {"plugin:path|extname", {{"path", "/a/b/c.tar.gz"}}, Json("gz")},
      {"plugin:path|extname", {{"path", "/a/README"}}, core::fail("The path /a/README has no extension.")},
      {"plugin:path|basename", {{"path", "/a/b/chapter.md"}}, Json("chapter.md")},
      {"plugin:path|basename", {{"path", "/a/b/chapter.md"}, {"ext", ".md"}}, Json("chapter")},
      {"plugin:path|basename", {{"path", "/a/.md"}, {"ext", ".md"}}, Json(".md")},
      {"plugin:path|is_absolute", {{"path", "/a"}}, Json(true)},
      {"plugin:path|is_absolute", {{"path", "a"}}, Json(false)},
      {"plugin:path|dirname", Json::object(),
       core::fail("invalid args `path` for command `plugin:path|dirname`: expected a string")},
  });
}

// Installs a scripted dialog backend for one test.
class DialogOperations : public ::testing::Test {
 protected:
  // Each test gets a fresh scripted backend, and TearDown clears it so later tests cannot reach
  // its queued answers.
  void SetUp() override { platform::set_dialog_backend(dialogs_); }
  void TearDown() override { platform::set_dialog_backend(nullptr); }

  // Holds queued answers and records each request the dialog operations made.
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
};

TEST_F(DialogOperations, OpenReadsItsOptionsAndAnswersPathsOrNull) {
  // Answers are taken in queue order, one for each open call below.
  dialogs_->push_open_answer(std::vector<std::filesystem::path>{"/books/one.txt"});
  dialogs_->push_open_answer(std::vector<std::filesystem::path>{"/books/a.md", "/books/b.md"});
  // An empty selection answers null rather than an empty list.
  dialogs_->push_open_answer(std::vector<std::filesystem::path>{});
  const Json filters = Json::array({{{"name", "Text and HTML"}, {"extensions", {"txt", "md"}}}});
  expect_answers({
      {"plugin:dialog|open", {{"options", {{"title", "Import Chapter"}, {"filters", filters}}}}, Json("/books/one.txt")},
      {"plugin:dialog|open", {{"options", {{"multiple", true}, {"defaultPath", "/books"}}}},
       Json::array({"/books/a.md", "/books/b.md"})},
      {"plugin:dialog|open", {{"options", {{"directory", true}}}}, Json(nullptr)},
  });
  const auto requests = dialogs_->open_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].title, "Import Chapter");
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].name, "Text and HTML");
  EXPECT_EQ(requests[0].filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
  EXPECT_TRUE(requests[1].multiple);
  EXPECT_EQ(requests[1].default_path, std::filesystem::path("/books"));
  EXPECT_TRUE(requests[2].directory);
  // The third request gave no title, so it carries the default title.
  EXPECT_EQ(requests[2].title, "Tal Mosk Studio");
}

TEST_F(DialogOperations, SaveAndMessage) {
  dialogs_->push_save_answer(std::optional<std::filesystem::path>("/out/export.txt"));
  // An empty save answer comes back to the caller as null.
  dialogs_->push_save_answer(std::optional<std::filesystem::path>());
  dialogs_->push_message_answer(true);
  dialogs_->push_message_answer(false);
  expect_answers({
      {"plugin:dialog|save", {{"options", {{"title", "Export Chapters"}, {"defaultPath", "export.txt"}}}},
       Json("/out/export.txt")},
      {"plugin:dialog|save", Json::object(), Json(nullptr)},
      {"plugin:dialog|message", {{"message", "Saved."}}, Json(true)},
      {"plugin:dialog|message",
       {{"message", "Delete it?"}, {"title", "Confirm"}, {"kind", "warning"}, {"okButtonLabel", "Yes"},
        {"cancelButtonLabel", "No"}},
       Json(false)},
      {"plugin:dialog|message", {{"title", "no text"}},
       core::fail("invalid args `message` for command `plugin:dialog|message`: expected a string")},
  });
  const auto messages = dialogs_->message_requests();
  // Only two messages were recorded, so the call without a message text was refused before it
  // reached the backend.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message, "Saved.");
  // kind is info when none is given.
  EXPECT_EQ(messages[0].kind, platform::MessageKind::info);
  EXPECT_EQ(messages[1].kind, platform::MessageKind::warning);
  EXPECT_EQ(messages[1].ok_label, "Yes");
  EXPECT_EQ(messages[1].cancel_label, "No");
  EXPECT_EQ(dialogs_->save_requests().at(0).default_path, std::filesystem::path("export.txt"));
}

TEST_F(DialogOperations, BackendFailuresRejectTheOperation) {
  // The backend's failure message is passed through unchanged as the refusal.
  dialogs_->push_open_answer(core::fail("zenity crashed"));
  expect_answers({{"plugin:dialog|open", Json::object(), core::fail("zenity crashed")}});
  expect_answers({{"plugin:dialog|available", Json::object(), Json(true)}});
  // With the unavailable backend, message is refused with kNoDialogBackend and available answers
  // false, where the scripted backend answered true.
  platform::set_dialog_backend(platform::unavailable_dialogs());
  expect_answers({{"plugin:dialog|message", {{"message", "hi"}}, core::fail(std::string(platform::kNoDialogBackend))},
                  {"plugin:dialog|available", Json::object(), Json(false)}});
}

}  // namespace shell_operations_test
}  // namespace talmosk::shell
