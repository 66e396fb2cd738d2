// The chat's proposal saves and their road to the book through the command
// surface: a saved style or metadata proposal previewed and completed with
// complete_tier1_proposal_promote_command writes exactly the preview's
// `after`, backs the old file up and marks the row; a second completion
// writes nothing; a promotion killed after its write leaves a whole file and
// a waiting row. Also the saves' texts and what the dispatcher refuses.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/pending_proposals.hpp"
#include "proposals/commands.hpp"
#include "support/build_paths.hpp"
#include "support/child_process.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::testing {
namespace chat_proposal_save_commands_test {

using core::Json;

class ChatProposalSaveCommandsTest : public CommandSurfaceTest {
 protected:
  // Every test starts from a project.json whose id proj-s is the projectId that complete sends.
  void SetUp() override { write_file(project_ / "project.json", R"({"id":"proj-s","name":"Night"})"); }
  Json path() const { return project_.path().string(); }
  Json file(const char* name) const { return Json::parse(read_file(project_ / name)); }
  // Counts regular files anywhere under the project whose path contains "backup", so it covers the
  // .tal-mosk/backups folder.
  std::size_t backups() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(project_.path())) {
      count += entry.path().string().find("backup") != std::string::npos && entry.is_regular_file() ? 1 : 0;
    }
    return count;
  }
  // Fetches the stored pending-proposal row for a save reply, by the id in its result.
  Json row(const Json& saved) { return *db::get_pending_proposal(**db_, saved["result"]["id"].get<std::string>()); }
  // Completes a saved proposal, passing its storageRef as proposalRelativePath with the given
  // kind.
  Json complete(const Json& saved, const char* kind) {
    return ok("complete_tier1_proposal_promote_command", {{"projectId", "proj-s"},
                                                          {"projectPath", path()},
                                                          {"proposalRelativePath", saved["result"]["storageRef"]},
                                                          {"promotionKind", kind}});
  }

  TempDir project_;
};

TEST_F(ChatProposalSaveCommandsTest, StyleProposalReachesTheStyleBibleOnce) {
  write_file(project_ / "style-bible.json", R"({"project":"Night","toneRegister":"Old tone"})");
  // The field "tone" is stored as toneRegister, and the text is trimmed: "  Use plain past tense "
  // becomes "Use plain past tense".
  const Json saved = ok("chat_save_style_proposal_command",
                        {{"projectPath", path()},
                         {"patch", {{"field", "tone"}, {"suggestedText", "  Use plain past tense "}, {"applyMode", "replace"}}},
                         {"threadId", "t1"}});
  const Json& item = saved["result"];
  EXPECT_EQ(item["kind"], "style");
  EXPECT_EQ(item["summary"], "toneRegister: Use plain past tense");
  EXPECT_EQ(item["relativePath"], item["storageRef"]);
  // kPinnedTime is the fixture's fixed clock, so timestamps compare exactly.
  EXPECT_EQ(item["createdAt"], kPinnedTime);
  EXPECT_EQ(row(saved)["payload"]["patch"]["field"], "toneRegister");

  const Json preview = ok("chat_preview_style_proposal_promote_command",
                          {{"projectPath", path()}, {"relativePath", item["storageRef"]}})["preview"];
  // before reads the current toneRegister from the style bible.
  EXPECT_EQ(preview["before"], "Old tone");
  EXPECT_EQ(preview["after"], "Use plain past tense");
  EXPECT_EQ(preview["alreadyPromoted"], false);

  // A kind padded with spaces is still accepted as style.
  const Json done = complete(saved, " style ");
  EXPECT_EQ(done["nativeProposalPromotionEnabled"], true);
  EXPECT_EQ(done["result"]["ok"], true);
  EXPECT_EQ(done["result"]["state"]["status"], "completed");
  EXPECT_EQ(done["result"]["state"]["promotion_kind"], "style");
  EXPECT_EQ(done["result"]["invalidateDiffCache"], true);
  EXPECT_FALSE(done["result"]["applyResult"].contains("styleBible"));
  EXPECT_EQ(file("style-bible.json")["toneRegister"], preview["after"]);
  // The file ends at its closing brace, so it was written in one piece without a trailing line
  // feed.
  EXPECT_EQ(read_file(project_ / "style-bible.json").back(), '}');  // written whole, no final line feed
  // One backup, of the style bible as it was before the write.
  EXPECT_EQ(backups(), 1u);
  EXPECT_EQ(row(saved)["status"], "promoted");

  const std::string written = read_file(project_ / "style-bible.json");
  // A second completion reports alreadyPromoted, leaves the file byte-identical and adds no
  // backup.
  const Json again = complete(saved, "style");
  EXPECT_EQ(again["result"]["applyResult"]["preview"]["alreadyPromoted"], true);
  EXPECT_EQ(read_file(project_ / "style-bible.json"), written);
  EXPECT_EQ(backups(), 1u);
}

TEST_F(ChatProposalSaveCommandsTest, MetadataProposalReachesProjectJsonOnce) {
  // The field " genre " is trimmed; the stored patch gains rationale "" and a null evidenceQuote.
  const Json saved = ok("chat_save_metadata_proposal_command",
                        {{"projectPath", path()}, {"patch", {{"field", " genre "}, {"suggestedText", "Noir"}}}});
  EXPECT_EQ(row(saved)["payload"]["patch"],
            (Json{{"field", "genre"}, {"suggestedText", "Noir"}, {"rationale", ""}, {"evidenceQuote", nullptr}}));
  const Json preview = ok("chat_preview_metadata_proposal_promote_command",
                          {{"projectPath", path()}, {"relativePath", saved["result"]["id"]}})["preview"];
  // project.json has no genre yet, so before is null.
  EXPECT_EQ(preview["before"], nullptr);
  EXPECT_EQ(preview["after"], "Noir");

  const Json done = complete(saved, "metadata");
  const Json& applied = done["result"]["applyResult"];
  EXPECT_EQ(applied["metadata"]["genre"], "Noir");
  EXPECT_EQ(applied["proposal"]["promotedAt"], kPinnedTime);
  EXPECT_EQ(applied["proposal"]["promoteReason"], "Promoted chat metadata proposal " + saved["result"]["id"].get<std::string>());
  // The new field and updated_at are merged in; the existing id and name stay.
  EXPECT_EQ(file("project.json"), (Json{{"id", "proj-s"}, {"name", "Night"}, {"genre", "Noir"}, {"updated_at", kPinnedTime}}));
  EXPECT_EQ(row(saved)["status"], "promoted");
  EXPECT_EQ(row(saved)["promotedAt"], kPinnedTime);

  const Json again = complete(saved, "metadata");
  EXPECT_EQ(again["result"]["applyResult"]["preview"]["alreadyPromoted"], true);
  // The stored payload with the row's status carried in, no new promotedAt.
  Json stored = row(saved)["payload"];
  stored["status"] = "promoted";
  EXPECT_EQ(again["result"]["applyResult"]["proposal"], stored);
}

// Five proposals on different fields of one project.json are promoted at once, each on its own
// thread.
TEST_F(ChatProposalSaveCommandsTest, ConcurrentMetadataPromotionsKeepEveryField) {
  std::vector<Json> saved;
  for (const char* field : {"genre", "author", "series", "arc", "description"}) {
    saved.push_back(ok("chat_save_metadata_proposal_command",
                       {{"projectPath", path()}, {"patch", {{"field", field}, {"suggestedText", std::string("new ") + field}}}}));
  }
  std::vector<std::thread> promotions;
  for (const Json& one : saved) {
    // Each thread copies its own storageRef into the lambda.
    promotions.emplace_back([&, reference = one["result"]["storageRef"]] {
      // Promotes directly through the command, not through the tier-1 completion.
      auto answer = invoke(context_, "chat_promote_metadata_proposal_command",
                                  {{"projectPath", path()}, {"relativePath", reference}});
      EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    });
  }
  for (std::thread& promotion : promotions) promotion.join();
  const Json metadata = file("project.json");
  for (const char* field : {"genre", "author", "series", "arc", "description"}) {
    // Every field must be present, so no promotion's write may overwrite another's.
    EXPECT_EQ(metadata[field], std::string("new ") + field);
  }
  for (const Json& one : saved) EXPECT_EQ(row(one)["status"], "promoted");
}

// Runs the promotion driver until it reports its rename, then kills it.
void promote_and_kill_after_rename(const std::string& db_path, const std::string& project, const std::string& id) {
  // Runs the promotion driver as a child process with the database path, project and proposal id.
  ChildProcess driver({proposal_promote_driver_path(), db_path, project, id});
  // The driver prints "renamed" once its file rename is done; the kill lands between that rename
  // and the row update.
  ASSERT_EQ(driver.next_line(), "renamed");
  driver.stop(SIGKILL);
}

TEST_F(ChatProposalSaveCommandsTest, AKilledPromotionLeavesAWholeFileAndAWaitingRow) {
  const Json saved = ok("chat_save_metadata_proposal_command",
                        {{"projectPath", path()}, {"patch", {{"field", "series"}, {"suggestedText", "Rain"}}}});
  const Json preview = ok("chat_preview_metadata_proposal_promote_command",
                          {{"projectPath", path()}, {"relativePath", saved["result"]["storageRef"]}})["preview"];
  const std::string before = read_file(project_ / "project.json");
  promote_and_kill_after_rename(db_->db_path().string(), path(), saved["result"]["id"]);
  // The new file parses and holds the change, so the rename replaced the file whole.
  EXPECT_EQ(file("project.json")["series"], "Rain");  // whole and parseable
  // The row update never ran, so the proposal still waits.
  EXPECT_EQ(row(saved)["status"], "pending_human_promote");
  // The old content stayed recoverable: its backup was in place before the
  // rename.
  ASSERT_EQ(backups(), 1u);
  // The single backup holds exactly the project.json read before the driver ran.
  for (const auto& entry : std::filesystem::directory_iterator(project_ / ".tal-mosk" / "backups")) {
    EXPECT_EQ(read_file(entry.path()), before);
  }

  // Completing afterwards finishes the job: the row is promoted and the file agrees with the
  // preview.
  const Json done = complete(saved, "metadata");
  EXPECT_EQ(done["result"]["state"]["status"], "completed");
  EXPECT_EQ(row(saved)["status"], "promoted");
  EXPECT_EQ(file("project.json")["series"], preview["after"]);
  EXPECT_EQ(file("project.json")["id"], "proj-s");
}

TEST_F(ChatProposalSaveCommandsTest, DismissedAndRefusedProposalsWriteNothing) {
  const Json saved = ok("chat_save_metadata_proposal_command",
                        {{"projectPath", path()}, {"patch", {{"field", "author"}, {"suggestedText", "Ann"}}}});
  // A dismissed proposal is refused at promotion with its own message.
  ok("chat_dismiss_chat_proposal_command", {{"projectPath", path()}, {"relativePath", saved["result"]["storageRef"]}});
  const std::string before = read_file(project_ / "project.json");
  EXPECT_EQ(refused("chat_promote_metadata_proposal_command",
                    {{"projectPath", path()}, {"relativePath", saved["result"]["storageRef"]}}),
            "Proposal was dismissed.");
  // chapter is not a tier-1 promotion kind, so the completion is refused.
  EXPECT_EQ(refused("complete_tier1_proposal_promote_command", {{"projectId", "proj-s"},
                                                                {"projectPath", path()},
                                                                {"proposalRelativePath", saved["result"]["id"]},
                                                                {"promotionKind", "chapter"}}),
            "Unsupported tier-1 promotion kind: chapter");
  // A blank projectPath is refused before anything is applied.
  EXPECT_EQ(refused("complete_tier1_proposal_promote_command", {{"projectId", "proj-s"},
                                                                {"projectPath", " "},
                                                                {"proposalRelativePath", saved["result"]["id"]},
                                                                {"promotionKind", "metadata"}}),
            "projectPath is required to apply proposal promotion.");
  // None of the three refusals wrote project.json or made a backup.
  EXPECT_EQ(read_file(project_ / "project.json"), before);
  EXPECT_EQ(backups(), 0u);
}

TEST_F(ChatProposalSaveCommandsTest, SaveTexts) {
  // 99 letters and a four-byte emoji make 100 code points; the summary keeps the first 80, here 80
  // letters.
  const std::string long_text = std::string(99, 'a') + "\xF0\x9F\x98\x80";  // 100 code points
  const Json long_save = ok("chat_save_style_proposal_command",
                            {{"projectPath", path()}, {"patch", {{"field", "toneRegister"}, {"suggestedText", long_text}}}});
  EXPECT_EQ(long_save["result"]["summary"], "toneRegister: " + std::string(80, 'a'));
  // 79 letters and the emoji make exactly 80 code points, so the text is kept whole and the emoji
  // is not cut.
  const std::string emoji_text = std::string(79, 'b') + "\xF0\x9F\x98\x80";  // 80 code points: whole
  EXPECT_EQ(ok("chat_save_metadata_proposal_command",
               {{"projectPath", path()}, {"patch", {{"field", "arc"}, {"suggestedText", emoji_text}}}})["result"]["summary"],
            "arc: " + emoji_text);

  // Only these five fields are accepted; matching is case-sensitive, so "Genre" is refused.
  const std::string not_supported = " is not supported. Use one of: description, author, series, arc, genre.";
  const std::pair<Json, std::string> metadata_cases[] = {
      {Json{{"field", "Genre"}, {"suggestedText", "x"}}, "Metadata proposal field \"Genre\"" + not_supported},
      {Json{{"field", "id"}, {"suggestedText", "x"}}, "Metadata proposal field \"id\"" + not_supported},
      {Json{{"field", "projectType"}, {"suggestedText", "x"}}, "Metadata proposal field \"projectType\"" + not_supported},
      {Json::object(), "Metadata proposal field \"\"" + not_supported},
      {Json{{"field", "genre"}, {"suggestedText", "  "}}, "Metadata proposal suggestedText cannot be empty."},
      {Json("genre"), "Metadata proposal field \"\"" + not_supported},
  };
  // An empty object or a non-object patch both report an empty field name.
  for (const auto& [patch, text] : metadata_cases) {
    EXPECT_EQ(refused("chat_save_metadata_proposal_command", {{"projectPath", path()}, {"patch", patch}}), text);
  }
  // A blank projectPath is reported before the null patch is looked at.
  EXPECT_EQ(refused("chat_save_style_proposal_command", {{"projectPath", "  "}, {"patch", nullptr}}),
            "projectPath is required.");
  // A style field without suggestedText is refused as empty.
  EXPECT_EQ(refused("chat_save_style_proposal_command", {{"projectPath", path()}, {"patch", {{"field", "tone"}}}}),
            "Style proposal suggestedText cannot be empty.");

  // Two saves of one patch are two proposals.
  const Json patch{{"field", "genre"}, {"suggestedText", "Noir"}, {"evidenceQuote", "  "}};
  const Json first = ok("chat_save_metadata_proposal_command", {{"projectPath", path()}, {"patch", patch}});
  const Json second = ok("chat_save_metadata_proposal_command", {{"projectPath", path()}, {"patch", patch}});
  // Metadata saves are not deduplicated: the same patch twice gives two proposals.
  EXPECT_NE(first["result"]["id"], second["result"]["id"]);
  // evidenceQuote is stored as given, whitespace and all.
  EXPECT_EQ(row(first)["payload"]["patch"]["evidenceQuote"], "  ");
}

TEST_F(ChatProposalSaveCommandsTest, WorldPatchesAndNewEntriesAreSavedOnceAndDuplicatesSkipped) {
  write_file(project_ / "world-bible.json",
             R"({"promptMemory":"","changeRecords":[],"entries":[{"id":"e1","canonicalName":"Ko Ko","type":"character","naming":{"sourceForms":[" Ko Ko "]}}]})");
  const auto save = [&](const Json& entry, std::string_view rationale, const std::optional<std::string>& target) {
    // Calls the library function directly, so the target argument can be absent or an empty
    // string.
    return proposals::chat_save_world_proposal_command(**db_, project_.path().string(), entry, rationale, std::nullopt,
                                                       std::nullopt,
                                                       target);
  };
  // The target " e1 " is trimmed to e1; the non-object entry and the untrimmed rationale are
  // stored as given, and the summary takes e1's name and type.
  const auto patch = save("not an object", " r ", std::string(" e1 "));
  ASSERT_TRUE(patch.has_value()) << patch.error();
  EXPECT_EQ((*patch)["result"]["summary"], "Patch Ko Ko (character)");
  const Json stored = row(*patch);
  EXPECT_EQ(stored["kind"], "world");
  EXPECT_EQ(stored["payload"]["kind"], "world_patch");
  EXPECT_EQ(stored["payload"]["targetEntryId"], "e1");
  EXPECT_EQ(stored["payload"]["entry"], "not an object");
  EXPECT_EQ(stored["payload"]["rationale"], " r ");
  EXPECT_EQ(stored["payload"]["sourceQuote"], "");

  // With no target argument the entry's own targetEntryId is used, and an unknown one is refused
  // by name.
  EXPECT_EQ(save(Json{{"targetEntryId", "e9"}}, "", std::nullopt).error(), "World patch target not found: e9");
  // An empty targetEntryId argument makes a new entry whatever the entry says.
  EXPECT_EQ(save(Json{{"targetEntryId", "e1"}}, "", std::string("")).error(),
            "World proposal entry needs naming.sourceForms[0], canonicalName, or name.");

  // The name is trimmed, its id becomes "lin-feng", and the type "person" is summarised as
  // character.
  const auto fresh = save(Json{{"name", " Lin Feng "}, {"type", "person"}}, "new", std::nullopt);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ((*fresh)["result"]["summary"], "Lin Feng (character)");
  const Json normal = row(*fresh)["payload"]["entry"];
  EXPECT_EQ(normal["id"], "lin-feng");
  EXPECT_EQ(row(*fresh)["payload"]["kind"], "world");

  const Json skipped{{"success", true}, {"result", {{"ok", true}, {"skipped", true}, {"reason", "duplicate_world_entry"}}}};
  // The World Bible first, then the waiting proposals by source identity.
  EXPECT_EQ(save(Json{{"canonicalName", "KO KO"}}, "", std::nullopt).value_or(Json()), skipped);
  // "lin feng" matches the waiting Lin Feng proposal by source form, though its id differs.
  EXPECT_EQ(save(Json{{"naming", {{"sourceForms", {"lin feng"}}}}, {"id", "other"}}, "", std::nullopt).value_or(Json()),
            skipped);
  // Dismisses the waiting Lin Feng proposal so it no longer blocks a new save.
  ASSERT_TRUE(db::dismiss_pending_proposal(**db_, (*fresh)["result"]["id"].get<std::string>(), "1"));
  // Once the waiting one is dismissed, the same entry is saved again.
  const auto after_dismissal = save(Json{{"name", "Lin Feng"}}, "", std::nullopt);
  ASSERT_TRUE(after_dismissal.has_value()) << after_dismissal.error();
  EXPECT_TRUE((*after_dismissal)["result"].contains("id"));
}

TEST_F(ChatProposalSaveCommandsTest, WorldProposalReachesTheWorldBibleOnce) {
  write_file(project_ / "world-bible.json",
             R"({"promptMemory":"memo","changeRecords":[],"entries":[{"id":"e1","canonicalName":"Ko Ko","type":"character"}]})");
  const Json saved = ok("chat_save_world_proposal_command",
                        {{"projectPath", path()},
                         {"entry", {{"canonicalName", "Lin"}, {"type", "place"}, {"description", "A town."}}},
                         {"rationale", "seen in chapter 2"}});
  const Json ref = saved["result"]["storageRef"];
  const Json preview = ok("chat_preview_world_proposal_promote_command", {{"projectPath", path()}, {"relativePath", ref}});
  // A new entry has no before; the type "place" is summarised as location.
  EXPECT_TRUE(preview["preview"]["before"].is_null());
  EXPECT_EQ(preview["preview"]["unchanged"], false);
  EXPECT_EQ(preview["preview"]["summary"], "Lin (location)");
  // A promoted entry is marked confirmed.
  EXPECT_EQ(preview["preview"]["after"]["confidence"], "confirmed");

  // Promoted into an existing folder that is no project: refused, that folder
  // left empty and the proposal still waiting.
  TempDir elsewhere;
  // A folder without project.json is refused, left empty, and the row keeps waiting.
  EXPECT_EQ(refused("chat_promote_world_proposal_command",
                    {{"projectPath", elsewhere.path().string()}, {"relativePath", ref}}),
            "projectPath is not a Tal Mosk Studio project (missing project.json).");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  EXPECT_EQ(row(saved)["status"], "pending_human_promote");

  // Completion appends the entry with id "lin", puts the description in lastConfirmedState, and
  // records the rationale as a change reason.
  const Json done = complete(saved, "world");
  EXPECT_EQ(row(saved)["status"], "promoted");
  const Json bible = file("world-bible.json");
  ASSERT_EQ(bible["entries"].size(), 2u);
  EXPECT_EQ(bible["entries"][1]["id"], "lin");
  EXPECT_EQ(bible["entries"][1]["lastConfirmedState"], "A town.");
  ASSERT_EQ(bible["changeRecords"].size(), 1u);
  EXPECT_EQ(bible["changeRecords"][0]["reason"], "seen in chapter 2");
  // Other World Bible fields, such as promptMemory, are kept.
  EXPECT_EQ(bible["promptMemory"], "memo");
  EXPECT_EQ(backups(), 1u);

  const std::string before = read_file(project_ / "world-bible.json");
  // Promoting again reports alreadyPromoted, an empty changeRecordId, and no change to the file.
  const Json again = ok("chat_promote_world_proposal_command", {{"projectPath", path()}, {"relativePath", ref}});
  EXPECT_EQ(again["result"]["preview"]["alreadyPromoted"], true);
  EXPECT_EQ(again["result"]["changeRecordId"], "");
  EXPECT_EQ(read_file(project_ / "world-bible.json"), before);

  // A patch of the targeted entry keeps its identity and adds a record.
  const Json patch = ok("chat_save_world_proposal_command",
                        {{"projectPath", path()},
                         {"entry", {{"naming", {{"targetForms", {"T"}}}}}},
                         {"rationale", ""},
                         {"targetEntryId", "e1"}});
  // The patch keeps e1's identity, sets the new targetForms, moves the version to 2 and adds a
  // second change record, whose id is returned.
  const Json patched = ok("chat_promote_world_proposal_command",
                          {{"projectPath", path()}, {"relativePath", patch["result"]["storageRef"]}, {"reason", "why"}});
  EXPECT_EQ(patched["result"]["preview"]["before"]["id"], "e1");
  EXPECT_EQ(patched["result"]["appliedEntry"]["naming"]["targetForms"], Json::array({"T"}));
  EXPECT_EQ(patched["result"]["appliedEntry"]["version"], 2);
  EXPECT_EQ(file("world-bible.json")["changeRecords"].size(), 2u);
  EXPECT_EQ(patched["result"]["changeRecordId"], file("world-bible.json")["changeRecords"][1]["id"]);
}

TEST_F(ChatProposalSaveCommandsTest, TheDispatcherRefusesMissingAndMistypedArguments) {
  // Each command with the argument keys it cannot do without.
  const std::pair<const char*, std::vector<const char*>> commands[] = {
      {"chat_save_style_proposal_command", {"projectPath", "patch"}},
      {"chat_save_metadata_proposal_command", {"projectPath", "patch"}},
      {"chat_save_world_proposal_command", {"projectPath", "entry", "rationale"}},
  };
  for (const auto& [command, required] : commands) {
    // A baseline every command accepts; each check removes one required key from it.
    const Json accepted{{"projectPath", "/p"}, {"patch", nullptr}, {"entry", nullptr}, {"rationale", "r"}};
    for (const char* key : required) {
      Json without = accepted;
      without.erase(key);
      // The refusal names the key, the command and the missing key.
      EXPECT_EQ(refused(command, without), "invalid args `" + std::string(key) + "` for command `" + command +
                                               "`: command " + command + " missing required key " + key);
    }
    Json number_thread = accepted;
    // threadId must be a string, so an integer is refused with its type.
    number_thread["threadId"] = 3;
    EXPECT_EQ(refused(command, number_thread),
              std::string("invalid args `threadId` for command `") + command + "`: invalid type: integer `3`, expected a string");
  }
}

}  // namespace chat_proposal_save_commands_test
}  // namespace talmosk::testing
