/*
 * Checks the dialog backends. ScriptedDialogs hands out queued answers in order and records each
 * request. ZenityDialogs is driven against a shell script that records its argument vector, prints
 * a chosen output and exits with a chosen status, set through environment variables by the
 * fixture. The tests check the exact zenity arguments and how exit statuses map to answers.
 * dialog_backend is checked for its automatic choice and for an explicit override.
 */
#include "platform/dialogs.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scripted_dialogs.hpp"
#include "platform/zenity_dialogs.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::platform {
namespace dialogs_test {

using Paths = std::vector<std::filesystem::path>;

// Open answers are consumed in push order. Once they run out, a call returns an error. Failed
// requests are still recorded, so three opens appear.
TEST(ScriptedDialogs, AnswersInOrderAndFailsWhenUnscripted) {
  ScriptedDialogs dialogs;
  dialogs.push_open_answer(Paths{"/a"});
  dialogs.push_open_answer(Paths{"/b"});
  EXPECT_EQ(dialogs.open({.title = "first"}), Paths{"/a"});
  EXPECT_EQ(dialogs.open({.title = "second"}), Paths{"/b"});
  EXPECT_EQ(dialogs.open({.title = "third"}).error(), "No scripted answer for the open dialog.");
  EXPECT_EQ(dialogs.save({}).error(), "No scripted answer for the save dialog.");
  EXPECT_EQ(dialogs.message({}).error(), "No scripted answer for the message dialog.");
  ASSERT_EQ(dialogs.open_requests().size(), 3u);
  EXPECT_EQ(dialogs.open_requests()[2].title, "third");
}

// A stand-in for zenity that records its argument vector (NUL-separated),
// prints $FAKE_ZENITY_OUTPUT and exits with $FAKE_ZENITY_STATUS.
class FakeZenity : public ::testing::Test {
 protected:
  FakeZenity() {
    // The script first truncates the arguments file, so each call records only its own arguments.
    testing::write_file(program_, "#!/bin/sh\n"
                                  ": > \"$FAKE_ZENITY_ARGS\"\n"
                                  "for arg in \"$@\"; do printf '%s\\0' \"$arg\" >> \"$FAKE_ZENITY_ARGS\"; done\n"
                                  "printf '%s' \"$FAKE_ZENITY_OUTPUT\"\n"
                                  "exit \"${FAKE_ZENITY_STATUS:-0}\"\n");
    ::chmod(program_.c_str(), 0755);
  }

  // emplace on an optional destroys any earlier ScopedEnv before building the new one, so the
  // previous answer is replaced.
  void answer(std::string output, int status) {
    output_.emplace("FAKE_ZENITY_OUTPUT", std::move(output));
    status_.emplace("FAKE_ZENITY_STATUS", std::to_string(status));
  }

  // The script ends every argument with a NUL, so splitting on NUL captures the last argument and
  // adds no empty trailing item.
  std::vector<std::string> arguments() const {
    const std::string recorded = testing::read_file(args_file_);
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1) {
      args.push_back(recorded.substr(start, end - start));
    }
    return args;
  }

  testing::TempDir dir_;
  // Members initialise in declaration order: dir_ comes first, then the paths derived from it,
  // then args_env_, which reads args_file_.
  std::filesystem::path program_ = dir_ / "bin" / "zenity";
  std::filesystem::path args_file_ = dir_ / "args";
  testing::ScopedEnv args_env_{"FAKE_ZENITY_ARGS", args_file_.string()};
  std::optional<testing::ScopedEnv> output_;
  std::optional<testing::ScopedEnv> status_;
  ZenityDialogs zenity_{program_};
};

TEST_F(FakeZenity, OpenPassesEveryValueAsItsOwnArgument) {
  // The output holds two newline-separated paths. The space and the "$(x)" must come back
  // literally.
  answer("/books/a b.txt\n/books/$(x).md\n", 0);
  // The quotes, semicolon and "$(...)" in the title must arrive unchanged as a single argument, so
  // the title is passed as one argv element, not through a shell command line.
  const std::string title = "Pick \"chapters\"; $(rm -rf ~) & more";
  const auto chosen = zenity_.open({.title = title,
                                    .filters = {{"Text | HTML", {"txt", "md"}}, {"All", {}}},
                                    .default_path = dir_.path(),
                                    .multiple = true});
  EXPECT_EQ(chosen, (Paths{"/books/a b.txt", "/books/$(x).md"}));
  // A "|" in a filter name becomes "/", keeping the name apart from the " | " separator before the
  // patterns. An empty extension list becomes "*". A default directory gets a trailing slash.
  // multiple adds a newline separator.
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--title=" + title,
                                                   "--file-filter=Text / HTML | *.txt *.md", "--file-filter=All | *",
                                                   "--filename=" + dir_.path().string() + "/", "--multiple",
                                                   "--separator=\n"}));
}

// Exit status 1 means the user cancelled: open returns no paths, save returns nullopt and message
// returns false. Any other status, such as 5, is an error that quotes the status.
TEST_F(FakeZenity, CancelIsNoAnswerAndOtherStatusesAreErrors) {
  answer("", 1);
  EXPECT_EQ(zenity_.open({.directory = true}), Paths{});
  EXPECT_EQ(zenity_.save({}).value(), std::nullopt);
  EXPECT_EQ(zenity_.message({.message = "Sure?", .cancel_label = "No"}), false);
  answer("", 5);
  EXPECT_EQ(zenity_.open({}).error(), "The dialog could not be shown (zenity exited with status 5).");
}

TEST_F(FakeZenity, SaveAndMessageArguments) {
  answer("/out/export.txt\n", 0);
  EXPECT_EQ(zenity_.save({.title = "Export Chapters", .filters = {{"Text", {"txt"}}}, .default_path = "export.txt"})
                .value(),
            std::filesystem::path("/out/export.txt"));
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--title=Export Chapters",
                                                   "--file-filter=Text | *.txt", "--filename=export.txt", "--save",
                                                   "--confirm-overwrite"}));
  answer("", 0);
  // The warning kind selects --warning, and --no-markup is always added, so the text is shown
  // literally.
  EXPECT_EQ(zenity_.message({.title = "Careful", .message = "<b>not markup</b>", .kind = MessageKind::warning}), true);
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--warning", "--title=Careful", "--text=<b>not markup</b>",
                                                   "--no-markup"}));
  // Giving labels turns the message into --question. An empty title is still passed, as
  // "--title=".
  EXPECT_EQ(zenity_.message({.message = "Delete?", .ok_label = "Yes", .cancel_label = "No"}), true);
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--question", "--title=", "--text=Delete?", "--no-markup",
                                                   "--ok-label=Yes", "--cancel-label=No"}));
}

// Clearing the override lets automatic detection run. That needs zenity on PATH, where the
// relative entry is ignored and the script's folder is searched, plus either DISPLAY or
// WAYLAND_DISPLAY.
TEST_F(FakeZenity, TheAutomaticBackendNeedsBothZenityAndADisplay) {
  set_dialog_backend(nullptr);
  testing::ScopedEnv path("PATH", "relative/bin:" + program_.parent_path().string());
  answer("", 0);
  {
    testing::ScopedEnv display("DISPLAY", std::nullopt);
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(dialog_backend()->message({.message = "hi"}).error(), kNoDialogBackend);
  }
  {
    testing::ScopedEnv display("DISPLAY", std::nullopt);
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(dialog_backend()->message({.message = "hi"}), true);
    // The recorded text argument shows that the detected backend ran the script.
    EXPECT_EQ(arguments().at(2), "--text=hi");
  }
  {
    testing::ScopedEnv display("DISPLAY", ":0");
    // With a display but no zenity on PATH, detection fails again, so the choice is re-evaluated
    // on each call while no override is set.
    testing::ScopedEnv empty_path("PATH", "/nonexistent");
    EXPECT_EQ(dialog_backend()->message({.message = "hi"}).error(), kNoDialogBackend);
  }
  auto scripted = std::make_shared<ScriptedDialogs>();
  set_dialog_backend(scripted);
  EXPECT_EQ(dialog_backend(), scripted);
  // Clearing the override again leaves automatic detection in place for later tests.
  set_dialog_backend(nullptr);
}

}  // namespace dialogs_test
}  // namespace talmosk::platform
