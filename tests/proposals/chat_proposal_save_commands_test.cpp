// The chat's proposal saves through the command surface: what the dispatcher
// refuses before a body runs, and the answer of a call whose arguments pass
// while the store's save operations are not in the tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_surface_fixture.hpp"

namespace talmosk::testing {
namespace chat_proposal_save_commands_test {

using core::Json;

struct SaveCommand {
  const char* command;
  Json accepted;                       // every argument given
  std::vector<const char*> required;  // keys whose absence is refused
};

std::vector<SaveCommand> save_commands() {
  return {
      {"chat_save_style_proposal_command",
       {{"projectPath", "/p"}, {"patch", {{"field", "tone"}, {"value", "dry"}}}, {"threadId", "t1"}},
       {"projectPath", "patch"}},
      {"chat_save_metadata_proposal_command",
       {{"projectPath", "/p"}, {"patch", {{"field", "title"}, {"value", "Night"}}}, {"threadId", "t1"}},
       {"projectPath", "patch"}},
      {"chat_save_world_proposal_command",
       {{"projectPath", "/p"},
        {"entry", {{"name", "Ayla"}}},
        {"rationale", "named in chapter 2"},
        {"sourceQuote", "Ayla said"},
        {"threadId", "t1"},
        {"targetEntryId", "e1"}},
       {"projectPath", "entry", "rationale"}},
  };
}

std::string missing(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
         key;
}

class ChatProposalSaveCommandsTest : public CommandSurfaceTest {};

TEST_F(ChatProposalSaveCommandsTest, ArgumentsAreReadThenTheSaveIsNotAvailable) {
  for (const SaveCommand& save : save_commands()) {
    SCOPED_TRACE(save.command);
    const std::string unavailable = std::string(save.command) + " is not available yet.";
    EXPECT_EQ(refused(save.command, save.accepted), unavailable);

    // Optional texts: null and absent alike; a required JSON value may be null.
    Json nulls = save.accepted;
    Json absent = save.accepted;
    for (const char* key : {"threadId", "sourceQuote", "targetEntryId"}) {
      if (!nulls.contains(key)) continue;
      nulls[key] = nullptr;
      absent.erase(key);
    }
    EXPECT_EQ(refused(save.command, nulls), unavailable);
    EXPECT_EQ(refused(save.command, absent), unavailable);
    Json null_value = save.accepted;
    null_value[save.required[1]] = nullptr;
    EXPECT_EQ(refused(save.command, null_value), unavailable);

    for (const char* key : save.required) {
      Json without = save.accepted;
      without.erase(key);
      EXPECT_EQ(refused(save.command, without), missing(save.command, key));
    }
    Json number_path = save.accepted;
    number_path["projectPath"] = 5;
    EXPECT_EQ(refused(save.command, number_path), std::string("invalid args `projectPath` for command `") +
                                                      save.command + "`: invalid type: integer `5`, expected a string");
    Json number_thread = save.accepted;
    number_thread["threadId"] = 3;
    EXPECT_EQ(refused(save.command, number_thread), std::string("invalid args `threadId` for command `") +
                                                        save.command + "`: invalid type: integer `3`, expected a string");
  }
}

}  // namespace chat_proposal_save_commands_test
}  // namespace talmosk::testing
