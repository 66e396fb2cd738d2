/*
 * Checks the static command table and the dispatcher around it. The table must hold 199 rows split
 * over the Sync, Inline and Async arms, with unique lowercase names of 8 to 47 characters.
 * find_command must match exact bytes only and return the table's own row. Through
 * dispatch_pending and invoke, the tests check that an unknown name is not dispatched and its
 * reply promise breaks, and that a sync command has answered before dispatch returns. They also
 * check that argument errors name the first bad key in declared order, and that every row has a
 * body.
 */
#include "shell/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "shell/commands/invoke.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::shell {
namespace command_table_test {

using testing::dispatch_pending;
using testing::invoke;

// This is one pass over the table, adding 1 for each row whose arm matches.
std::size_t count_arm(CommandArm arm) {
  std::size_t count = 0;
  for (const CommandSpec& command : command_table()) count += command.arm == arm ? 1 : 0;
  return count;
}

TEST(CommandTable, Holds199DistinctSnakeCaseNamesInTheirArms) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 199u);
  // The gold-sample status runs as a task of its own, so 111 commands answer
  // on the dispatching thread (one of them inline) and 88 in a task.
  EXPECT_EQ(count_arm(CommandArm::Sync), 110u);
  EXPECT_EQ(count_arm(CommandArm::Inline), 1u);
  EXPECT_EQ(count_arm(CommandArm::Async), 88u);
  EXPECT_EQ(find_command("gold_sample_status_command")->arm, CommandArm::Async);
  EXPECT_EQ(find_command("compute_publication_chapter_alignment_command")->arm, CommandArm::Inline);

  std::set<std::string_view> names;
  for (const CommandSpec& command : table) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    EXPECT_GE(command.name.size(), 8u) << command.name;
    EXPECT_LE(command.name.size(), 47u) << command.name;
    // Only lowercase letters, digits and underscores may appear in a name.
    EXPECT_EQ(command.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos);
    // Comparing addresses shows the lookup returns the row inside the table itself.
    EXPECT_EQ(find_command(command.name), &command) << command.name;
  }
}

TEST(CommandTable, MatchesExactBytesOnly) {
  const char* const unknown[] = {
      "Get_path", "get_pat", "get_path ", " get_path", "GET_PATH", "", "get", "list_sqlite_migration",
      "x_very_long_name_that_is_longer_than_any_command_in_the_table",
  };
  ASSERT_NE(find_command("get_path"), nullptr);
  // Changing case, adding a leading or trailing space, or using a prefix or a longer name each
  // makes the lookup miss.
  for (const char* name : unknown) EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  // The view has an explicit length of 9 and so keeps the trailing NUL; the lookup must compare
  // the full length, not stop at the NUL as a C string would.
  EXPECT_EQ(find_command(std::string_view("get_path\0", 9)), nullptr);
}

TEST(CommandTable, ArgumentsOfTheLongestListKeepTheirDeclaredOrder) {
  const CommandSpec* command = find_command("start_maintenance_session_command");
  ASSERT_NE(command, nullptr);
  std::string keys;
  // A "?" marks an optional argument, and the expected string keeps the declared order, with the
  // required keys first.
  for (const ArgSpec& arg : command->args) keys += std::string(arg.key) + (arg.optional ? "? " : " ");
  EXPECT_EQ(keys, "db projectId projectPath chapterIds mode? settings? supervisorParentRunId? ");
}

class Dispatch : public ::testing::Test {
 protected:
  std::unique_ptr<testing::TestDb> db_ = testing::open_test_db();
  CommandContext context_{**db_};
};

// An unknown name leaves the reply promise unset and destroyed, so get throws std::future_error.
TEST_F(Dispatch, AnUnknownNameIsReleasedUnanswered) {
  for (const char* name : {"get_path ", "Get_path", "", "apply_decision_ledger_entry", "plugin:window|minimize"}) {
    auto pending = dispatch_pending(context_, name, core::Json::object());
    EXPECT_FALSE(pending.dispatched) << name;
    EXPECT_THROW(pending.answer.get(), std::future_error) << name;
  }
}

TEST_F(Dispatch, ASyncCommandHasAnsweredWhenDispatchReturns) {
  auto pending = dispatch_pending(context_, "list_sqlite_migrations", core::Json());
  ASSERT_TRUE(pending.dispatched);
  // A zero-second wait that is already ready means the reply was sent before dispatch_invoke
  // returned.
  ASSERT_EQ(pending.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(pending.answer.get());
}

TEST_F(Dispatch, TheWorkedExampleReportsTheFirstBadArgumentOnly) {
  // The integer 2 in chapterIds is the first error. mode is also mistyped (5) but goes unreported,
  // because parsing stops at the first failure.
  const auto answer = invoke(context_, "start_maintenance_session_command",
                             core::Json{{"projectId", "p"}, {"projectPath", "/p"}, {"chapterIds", {"c1", 2}},
                                        {"mode", 5}, {"settings", nullptr}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `chapterIds` for command `start_maintenance_session_command`: invalid type: integer `2`, "
            "expected a string");
}

TEST_F(Dispatch, TheInlineAlignmentReadsItsFourArgumentsInOrder) {
  const std::string name = "compute_publication_chapter_alignment_command";
  // adminChapters has the wrong type, but studioChapters, declared earlier, is missing and is
  // reported first. The second call supplies both lists, so the error moves on to targetNovelId.
  const auto missing = invoke(context_, name, core::Json{{"adminChapters", "not a list"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `studioChapters` for command `" + name + "`: command " + name +
                                 " missing required key studioChapters");
  const auto bad_id = invoke(context_, name,
                             core::Json{{"studioChapters", core::Json::array()}, {"adminChapters", core::Json::array()},
                                        {"targetNovelId", 7}});
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error(), "invalid args `targetNovelId` for command `" + name +
                                "`: invalid type: integer `7`, expected a string");
}

// Every command the page can invoke has its body: a row whose body went
// missing would answer "<name> is not available yet." to the user.
TEST_F(Dispatch, EveryCommandHasItsBody) {
  for (const CommandSpec& command : command_table()) {
    EXPECT_NE(command.body, nullptr) << command.name;
  }
}

}  // namespace command_table_test
}  // namespace talmosk::shell
