// The catalogues of the chat panel: the consult templates, the skill
// catalogue and the attachable project files, through the invocation router
// against the real sidecar; what the host sends, against the scriptable
// worker; and the skill catalogue's data against the template table.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chat/catalogues.hpp"
#include "consult_compile/templates.hpp"
#include "core/regex.hpp"
#include "support/proposal_worker_fixture.hpp"

namespace talmosk::testing {
namespace catalogues_test {

using core::Json;

// Returns the string each entry holds under key, in entry order, with "" for a non-string such as
// a null chapterId; at() throws when an entry lacks the key.
std::vector<std::string> members(const Json& entries, const std::string& key) {
  std::vector<std::string> values;
  for (const Json& entry : entries) values.push_back(entry.at(key).is_string() ? entry.at(key).get<std::string>() : "");
  return values;
}

// Checks the skill catalogue against the compiler's template table: each template has exactly one
// consult skill with the expected slug and a category row, slugs are unique across consult and
// action skills, and every skill sits in a menu category.
TEST(SkillCatalogData, EveryTemplateHasItsSkillAndEveryEntryAMenuCategory) {
  // The slugs the page routes by; a template outside this table would fall
  // back to its id with "." replaced by "-".
  const std::map<std::string, std::string> slugs = {
      {"proofread-draft", "proofread"},          {"consistency-style-world", "style-world"},
      {"terminology-glossary", "glossary"},      {"style.proposal", "style-proposal"},
      {"metadata.proposal", "metadata-proposal"}, {"world.proposal", "world-proposal"},
      {"world.patch_entries", "world-patch"},    {"project-setup-guide", "setup-help"},
      {"project-setup-proposals", "project-setup"}, {"consistency-characters", "character-voice"},
      {"source-meaning", "source-meaning"},      {"chapter.context_revise", "revise"}};
  // The document's categories must equal this list in this exact order, since the menu shows them
  // in it.
  const std::vector<std::string> categories = {"Proofread", "Consistency", "Terminology", "Style & setup",
                                               "World",     "Context",     "Output"};
  const chat::SkillCatalogDocument& document = chat::skill_catalog_document();
  EXPECT_EQ(document.categories, categories);

  // Filled only from consult skills; a false second from emplace means two skills claim one
  // template.
  std::map<std::string, std::string> skill_of_template;
  // Shared by the consult and action loops, so an action slug that repeats a consult slug also
  // fails.
  std::set<std::string> seen_slugs;
  // Action slugs must be typed after a slash: a lowercase letter, then lowercase letters, digits
  // or hyphens, so "accept-issues" passes and "World" or "world.patch" do not.
  const auto slash_token = core::Regex::must_compile("^[a-z][a-z0-9-]*$", {.dollar_end_only = true});
  for (const chat::ConsultSkillRow& skill : document.consult_skills) {
    EXPECT_TRUE(skill_of_template.emplace(skill.template_id, skill.slug).second) << skill.template_id;
    EXPECT_TRUE(seen_slugs.insert(skill.slug).second) << skill.slug;
    EXPECT_NE(std::find(categories.begin(), categories.end(), skill.category), categories.end()) << skill.slug;
  }
  std::set<std::string> templates_with_category;
  for (const chat::TemplateCategoryRow& row : document.template_categories) templates_with_category.insert(row.template_id);
  // operator[] inserts "" for a template with no consult skill, so the failure shows "" against
  // the expected slug; slugs.at throws for a compiler template missing from the table.
  for (const consult_compile::ConsultTemplatePromptRow& row : consult_compile::consult_template_prompt_rows()) {
    EXPECT_EQ(skill_of_template[row.id], slugs.at(row.id)) << row.id;
    EXPECT_TRUE(templates_with_category.contains(row.id)) << row.id;
  }
  // The map holds every consult skill's template plus any that the loop above inserted, so a size
  // other than twelve means a skill names a template outside the table.
  EXPECT_EQ(skill_of_template.size(), slugs.size());

  // A set, so several skills on one tool collapse and only the distinct tools are compared.
  std::set<std::string> tools;
  for (const chat::ActionSkillRow& skill : document.action_skills) {
    tools.insert(skill.action_tool);
    EXPECT_TRUE(seen_slugs.insert(skill.slug).second) << skill.slug;
    EXPECT_TRUE(slash_token.is_match(skill.slug)) << skill.slug;
    EXPECT_NE(std::find(categories.begin(), categories.end(), skill.category), categories.end()) << skill.slug;
  }
  EXPECT_EQ(tools, (std::set<std::string>{"chat_translate_attached", "chat_queue_batch_attached",
                                          "chat_delete_memory_attached", "chat_reject_all_pending_world",
                                          "chat_extract_world_attached", "chat_accept_attached_issues"}));
}

// Query and limit are passed as raw Json, so cases can send null, negative, zero or string values.
class ChatCataloguesTest : public ProposalWorkerTest {
 protected:
  Json files(Json query, Json limit, const std::string& project) {
    return ok("chat_list_file_catalog_command", {{"projectPath", project},
                                                 {"projectId", "proj-c"},
                                                 {"projectType", "translation"},
                                                 {"query", std::move(query)},
                                                 {"limit", std::move(limit)}});
  }
};

// The command lists the compiler's rows in the same order with the same prompts, and each row
// carries a non-empty category.
TEST_F(ChatCataloguesTest, ConsultTemplatesAreTheCompilersTableWithTheirCategories) {
  const Json answer = ok("chat_list_consult_templates_command", Json::object());
  const Json& templates = answer.at("templates");
  const auto& rows = consult_compile::consult_template_prompt_rows();
  ASSERT_EQ(templates.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(templates[i].at("id"), rows[i].id);
    EXPECT_EQ(templates[i].at("prompt"), rows[i].prompt);
    EXPECT_FALSE(templates[i].at("category").get<std::string>().empty()) << rows[i].id;
  }
  // A review issue's code finds its template by category: "glossary." codes
  // the glossary check, anything unknown the "literary" one.
  std::map<std::string, std::string> by_category;
  // emplace keeps the first template listed for each category, so each lookup names the first
  // template in that category.
  for (const Json& entry : templates) by_category.emplace(entry.at("category"), entry.at("id"));
  EXPECT_EQ(by_category.at("glossary"), "terminology-glossary");
  EXPECT_EQ(by_category.at("literary"), "proofread-draft");
  // Naming the translation project type gives the same answer as naming none.
  EXPECT_EQ(ok("chat_list_consult_templates_command", {{"projectType", "translation"}}), answer);
}

TEST_F(ChatCataloguesTest, SkillCatalogueQueryAndLimit) {
  // With no query or limit the full catalogue of 18 entries comes back.
  const Json all = ok("chat_list_skill_catalog_command", Json::object()).at("entries");
  ASSERT_EQ(all.size(), 18u);
  // In the menu's category order, each with its kind's own member.
  const std::vector<std::string> order = {"Proofread", "Consistency", "Terminology", "Style & setup",
                                          "World",     "Context",     "Output"};
  // Ranks must never fall, so entries are grouped in menu order; a World entry (rank 4) after a
  // Context one (rank 5) fails, and an unknown category ranks 7.
  std::size_t last_rank = 0;
  for (const Json& entry : all) {
    const auto rank = static_cast<std::size_t>(std::find(order.begin(), order.end(), entry.at("category")) - order.begin());
    EXPECT_GE(rank, last_rank) << entry.dump();
    last_rank = rank;
    // A consult entry has a string consultTemplateId and no string actionTool, and an action entry
    // has the reverse.
    const bool consult = entry.at("kind") == "consult";
    EXPECT_EQ(entry.at("consultTemplateId").is_string(), consult) << entry.dump();
    EXPECT_EQ(entry.at("actionTool").is_string(), !consult) << entry.dump();
  }
  // The query "glossary" puts the glossary template's entry first, under the template's own label.
  const Json glossary = ok("chat_list_skill_catalog_command", {{"query", "glossary"}}).at("entries");
  ASSERT_FALSE(glossary.empty());
  EXPECT_EQ(glossary[0].at("label"), "Glossary alignment");  // the template's own label
  EXPECT_EQ(glossary[0].at("consultTemplateId"), "terminology-glossary");

  struct Case {
    Json query;
    Json limit;
    std::vector<std::string> slugs;  // empty: every entry
    std::size_t count;
  };
  // A negative or null limit, or a blank query, leaves all 18 entries, while a limit of 0 gives
  // none. Matching ignores case and also looks at category names: "WORLD-P" finds world-proposal
  // and world-patch, and "Style & SETUP" with limit 1 keeps style-proposal.
  const std::vector<Case> cases = {
      {nullptr, -5, {}, 18},
      {nullptr, nullptr, {}, 18},
      {"  ", nullptr, {}, 18},
      {nullptr, 0, {}, 0},
      {nullptr, 2, {"proofread", "accept-issues"}, 2},
      {"WORLD-P", nullptr, {"world-proposal", "world-patch"}, 2},
      {"Style & SETUP", 1, {"style-proposal"}, 1},
      {"no such skill", nullptr, {}, 0},
  };
  for (const Case& test : cases) {
    const Json entries =
        ok("chat_list_skill_catalog_command", {{"query", test.query}, {"limit", test.limit}}).at("entries");
    EXPECT_EQ(entries.size(), test.count) << test.query << " " << test.limit;
    // An empty slug list means only the count is checked.
    if (!test.slugs.empty()) {
      EXPECT_EQ(members(entries, "slug"), test.slugs) << test.query;
    }
  }
}

TEST_F(ChatCataloguesTest, FileCatalogueListsChaptersFilledStyleSectionsAndWorldEntries) {
  const std::filesystem::path project = make_project("book", "proj-c");
  // c1 is translated, c2 has a blank title, and c3 has an empty original, so each case hits a
  // different labelling or disabling rule.
  write_file(project / "chapters.json", Json::array({{{"id", "c1"}, {"title", "Dragon Gate"}, {"original", "Once."},
                                                      {"translated", "တစ်ခါက"}},
                                                     {{"id", "c2"}, {"title", " "}, {"original", "Then."}},
                                                     {{"id", "c3"}, {"title", "Blank"}, {"original", ""}}})
                                            .dump());
  // Only toneRegister and dialogueRules hold non-blank text, so they are the only two style
  // sections listed; the blank narration rule and the empty notes drop out.
  write_file(project / "style-bible.json",
             Json{{"toneRegister", "Formal, restrained.\nNever slangy."},
                  {"dialogueRules", {"Use polite endings.", "Keep names.", "  "}},
                  {"narrationRules", {" "}},
                  {"freeformNotes", ""}}
                 .dump());
  // The third entry has no id and is dropped; w2 has no name, so its id becomes its label.
  write_file(project / "world-bible.json",
             Json{{"entries", Json::array({{{"id", "w1"}, {"type", "character"}, {"canonicalName", "Aung Min"},
                                            {"description", "A ferryman who fears dragons."}},
                                           {{"id", "w2"}, {"type", "location"}},
                                           {{"type", "location"}, {"canonicalName", "no id"}}})}}
                 .dump());

  // Entries come as chapters, then style sections, then world entries, each group in file order.
  const Json all = files(nullptr, nullptr, project.string()).at("entries");
  EXPECT_EQ(members(all, "id"), (std::vector<std::string>{"chapter:c1", "chapter:c2", "chapter:c3",
                                                          "style_bible:toneRegister", "style_bible:dialogueRules",
                                                          "world_bible:w1", "world_bible:w2"}));
  EXPECT_EQ(members(all, "group"), (std::vector<std::string>{"chapter", "chapter", "chapter", "style_bible",
                                                             "style_bible", "world_bible", "world_bible"}));
  // A blank title falls back to "Chapter" plus the chapter's position.
  EXPECT_EQ(members(all, "label")[1], "Chapter 2");  // a blank title
  EXPECT_EQ(members(all, "chapterId")[0], "c1");
  EXPECT_TRUE(all[3].at("chapterId").is_null());
  // A multi-line text shows its first line followed by an ellipsis.
  EXPECT_EQ(members(all, "detail")[3], "Formal, restrained.…");
  // A rule list shows its first rule and counts the rest that are not blank: three rules, one
  // blank, gives "+1 more".
  EXPECT_EQ(members(all, "detail")[4], "Use polite endings. (+1 more)");
  EXPECT_EQ(members(all, "label")[5], "Aung Min");
  EXPECT_EQ(members(all, "label")[6], "w2");
  std::vector<bool> disabled;
  for (const Json& entry : all) disabled.push_back(entry.at("disabled").get<bool>());
  // Only c3, whose original is empty, cannot be attached.
  EXPECT_EQ(disabled, (std::vector<bool>{false, false, true, false, false, false, false}));

  struct Case {
    Json query;
    Json limit;
    std::vector<std::string> ids;
  };
  // "DRAGON" matches c1's title and w1's description "fears dragons", and limit 1 keeps the first
  // of them. A negative limit means no limit, and "c3" finds a chapter titled Blank, so ids are
  // searched too.
  const std::vector<Case> cases = {
      {"DRAGON", nullptr, {"chapter:c1", "world_bible:w1"}},
      {"dragon", 1, {"chapter:c1"}},
      {nullptr, 0, {}},
      {"polite", -1, {"style_bible:dialogueRules"}},
      {"c3", nullptr, {"chapter:c3"}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(members(files(test.query, test.limit, project.string()).at("entries"), "id"), test.ids) << test.query;
  }
}

TEST_F(ChatCataloguesTest, FileCatalogueReadsTheSplitStoreAndRefusesAMissingFolder) {
  const std::filesystem::path project = make_project("split", "proj-c");
  // The split store is an index plus one content folder per chapter; only s1 has a source file, so
  // s2 comes out disabled.
  write_file(project / "chapters/index.json", R"([{"id":"s1","title":"First"},{"id":"s2","title":"Second"}])");
  write_file(project / "chapters/content/s1/source.md", "Source.");
  const Json entries = files(nullptr, nullptr, project.string()).at("entries");
  ASSERT_EQ(entries.size(), 2u);
  // The detail gives the chapter's position and that it has no translation.
  EXPECT_EQ(entries[0].at("detail"), "Chapter 1 · not translated yet");
  EXPECT_EQ(entries[0].at("disabled"), false);
  EXPECT_EQ(entries[1].at("disabled"), true);

  // A folder that does not exist is refused with an error naming its path, not answered with an
  // empty list.
  const std::string missing = (projects_ / "missing").string();
  auto refused = invoke("chat_list_file_catalog_command",
                        {{"projectPath", missing}, {"projectId", "p"}, {"projectType", "translation"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Project folder not found: " + missing);
}

// What the host sends: the scriptable worker answers with the payload it got.
class ChatCataloguePayloadsTest : public ProposalWorkerTest {
 protected:
  // Points the backend executable at the test worker, which answers with the payload it received.
  ScopedEnv echo_worker_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
};

TEST_F(ChatCataloguePayloadsTest, OptionalArgumentsTravelAsNullAndThePathOnlyInsideFiles) {
  // Each optional argument left out is sent as null, and a limit is passed on as given, -5
  // included, without the host clamping it.
  EXPECT_EQ(ok("chat_list_skill_catalog_command", Json::object()).at("payload"),
            (Json{{"projectType", nullptr}, {"query", nullptr}, {"limit", nullptr}}));
  EXPECT_EQ(ok("chat_list_skill_catalog_command", {{"limit", -5}}).at("payload").at("limit"), -5);
  EXPECT_EQ(ok("chat_list_consult_templates_command", Json::object()).at("payload"), (Json{{"projectType", nullptr}}));

  // The host moves projectPath into a "files" object beside a file index it builds; an empty
  // folder gives no entries and chapter format "none" with count 0.
  const std::string empty = (projects_ / "empty").string();
  std::filesystem::create_directories(empty);
  const Json sent = ok("chat_list_file_catalog_command",
                       {{"projectPath", empty}, {"projectId", "p"}, {"projectType", "translation"}})
                        .at("payload");
  EXPECT_FALSE(sent.contains("projectPath"));
  EXPECT_EQ(sent.at("files").at("projectPath"), empty);
  EXPECT_EQ(sent.at("files").at("fileIndex"),
            (Json{{"entries", Json::array()}, {"chapters", {{"format", "none"}, {"count", 0}}}}));
  EXPECT_TRUE(sent.at("query").is_null());
  EXPECT_TRUE(sent.at("limit").is_null());
}

}  // namespace catalogues_test
}  // namespace talmosk::testing
