/*
 * Tests for the style- and world-bible loader nodes and for hydrate_production_bibles. The
 * BibleNodes fixture writes JSON files into a temp project directory, and project_state points the
 * act request at that directory. The cases cover skipping without a project path, hash-based load,
 * reuse and reload of the world bible, refusing invalid JSON, compact trimming of the style bible,
 * and how world entries match text by task side.
 */
#include "production_graph/nodes/bible_nodes.hpp"

#include "core/hash.hpp"
#include "core/json_text.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "production_node_fixture.hpp"

namespace talmosk::production_graph {
namespace bible_nodes_test {

using core::Json;
using production_node_fixture::closing_milestone;
using production_node_fixture::node_test_state;
using Node = ProductionNodeId;

// Builds one world-bible entry with its source-language and target-language name forms under
// naming.
Json entry(std::string id, std::string type, std::string name, std::vector<std::string> source,
           std::vector<std::string> target) {
  return Json{{"id", std::move(id)},
              {"type", std::move(type)},
              {"canonicalName", std::move(name)},
              {"naming", {{"sourceForms", source}, {"targetForms", target}}}};
}

class BibleNodes : public production_node_fixture::NodeTest {
 protected:
  // Invalidating the read cache after each write makes the next node run read the new file
  // content.
  void write(const std::string& file, const Json& document) {
    talmosk::testing::write_file(project_ / file, document.dump());
    project_host::invalidate_project_read_cache(project_.path().string());
  }

  ProductionGraphState project_state(Json extra = Json::object(), const std::string& task = "translate") {
    Json request{{"projectPath", project_.path().string()}, {"sourceText", "Mara walked to Eldor."}};
    request.update(extra);
    return node_test_state(task, std::move(request));
  }

  talmosk::testing::TempDir project_;
};

TEST_F(BibleNodes, WithoutAProjectPathBothSkipAndChangeNothing) {
  // An absent projectPath and a whitespace-only one both count as no project. The whole
  // production_loop is compared to show neither node touched it.
  for (const Json& request : {Json::object(), Json{{"projectPath", "   "}}}) {
    for (const Node node : {Node::load_style_bible, Node::load_world_bible}) {
      ProductionGraphState state = node_test_state("translate", request);
      const ProductionLoopMirrorState before = state.production_loop;
      ASSERT_TRUE(run(state, node));
      EXPECT_EQ(closing_milestone(state).second, "skipped-no-project");
      EXPECT_EQ(state.production_loop, before);
    }
  }
}

TEST_F(BibleNodes, LoadsHashReusesAndReloadsTheWorldBible) {
  const Json world{{"worldEntitiesMigratedAt", "2026-01-01"},
                   {"entries", {entry("e2", "character", "Mara", {}, {"Ma Ra"}), entry("e1", "location", "x", {"Eldor"},
                                                                                                  {"Eldo"})}}};
  write("world-bible.json", world);
  ProductionGraphState state = project_state();
  ASSERT_TRUE(run(state, Node::load_world_bible));
  // One character and one term match the default source text. The hash is SHA-256 of the compact
  // JSON text of the file as written.
  EXPECT_EQ(closing_milestone(state).second, "loaded-world-query chars=1 terms=1");
  EXPECT_EQ(state.production_loop.world_bible_hash, core::sha256_hex(core::json_value_to_compact_text(world)));
  // Entry ids come back sorted, not in file order.
  EXPECT_EQ(state.production_loop.compiled_world_entry_ids, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(state.production_loop.hydrated_world_bible, world);

  // Same file, other characters and match text: reused.
  write("characters.json", Json::array({Json{{"name", "Other"}}}));
  state.production_act_request->request["sourceText"] = "nothing";
  state.production_loop.production_compile = Json::object();
  ASSERT_TRUE(run(state, Node::load_world_bible));
  EXPECT_EQ(closing_milestone(state).second, "reused-world-hash");
  EXPECT_EQ(state.production_loop.hydrated_characters.size(), 1U);

  // Same hash, snapshot dropped: a load, not a reload.
  state.production_loop.hydrated_world_bible.reset();
  ASSERT_TRUE(run(state, Node::load_world_bible));
  EXPECT_EQ(closing_milestone(state).second, "loaded-world-query chars=0 terms=0");
  EXPECT_TRUE(state.production_loop.production_compile);

  // Changing the file changes its hash, so the node reloads and clears both the compiled
  // production and the compiled memories.
  Json changed = world;
  changed["promptMemory"] = "new";
  write("world-bible.json", changed);
  state.production_loop.compiled_memories = Json::object();
  ASSERT_TRUE(run(state, Node::load_world_bible));
  EXPECT_EQ(closing_milestone(state).second.rfind("reloaded-world-query", 0), 0U);
  EXPECT_FALSE(state.production_loop.production_compile);
  EXPECT_FALSE(state.production_loop.compiled_memories);
}

// Invalid JSON makes run return an error. The previous style snapshot is kept, and only the
// started milestone is recorded.
TEST_F(BibleNodes, InvalidJsonEndsTheNodeAndKeepsTheSnapshot) {
  talmosk::testing::write_file(project_ / "style-bible.json", "{not json");
  project_host::invalidate_project_read_cache(project_.path().string());
  ProductionGraphState state = project_state();
  state.production_loop.hydrated_style_bible = Json{{"project", "old"}};
  const auto refused = run(state, Node::load_style_bible);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("style-bible.json is not valid JSON (", 0), 0U) << refused.error();
  EXPECT_EQ(state.production_loop.hydrated_style_bible, (Json{{"project", "old"}}));
  EXPECT_EQ(state.trace.node_milestones.size(), 1U);
}

TEST_F(BibleNodes, CompactModeCutsTheStyleBibleByTheSettingAndTheWindow) {
  const Json six = Json::array({"1", "2", "3", "4", "5", "6"});
  const Json style{{"narrationRules", six},
                   {"doNotRules", Json::array({"a", "b", "c", "d"})},
                   {"goldSamples", six},
                   {"freeformNotes", "notes"}};
  write("style-bible.json", style);
  // "on" always compacts to 4 rules and 4 gold samples, and a window of 8192 cuts gold to 1. With
  // no setting, a window of 4096 compacts, while 8193 or 0 does not. "off" never compacts. In
  // compact mode freeformNotes is emptied and doNotRules stay whole.
  const struct {
    std::optional<std::string> setting;
    std::optional<std::uint32_t> probe;
    std::size_t rules;
    std::size_t gold;
  } cases[] = {
      {"on", std::nullopt, 4, 4}, {"on", 8192, 4, 1},    {std::nullopt, 8193, 6, 6},
      {std::nullopt, 0, 6, 6},    {"off", 4096, 6, 6},   {std::nullopt, 4096, 4, 1},
  };
  for (const auto& c : cases) {
    Json extra = Json::object();
    if (c.setting) extra["settings"] = Json{{"compactProductionCompile", *c.setting}};
    ProductionGraphState state = project_state(extra);
    state.production_loop.probed_context_window_tokens = c.probe;
    ASSERT_TRUE(run(state, Node::load_style_bible));
    const Json& loaded = *state.production_loop.hydrated_style_bible;
    EXPECT_EQ(loaded.at("narrationRules").size(), c.rules) << c.setting.value_or("-") << c.probe.value_or(0);
    EXPECT_EQ(loaded.at("goldSamples").size(), c.gold) << c.setting.value_or("-") << c.probe.value_or(0);
    EXPECT_EQ(loaded.at("doNotRules").size(), 4U);
    EXPECT_EQ(loaded.at("freeformNotes"), c.rules == 4 ? "" : "notes");
    // The style hash covers the file as written, not the trimmed snapshot.
    EXPECT_EQ(state.production_loop.style_authority_hash, core::sha256_hex(core::json_value_to_compact_text(style)));
    EXPECT_EQ(closing_milestone(state).second, "loaded-style-query");
  }
}

TEST(BibleHydration, EntriesMatchByTheTaskSideAndStoredListsWithoutTheMarker) {
  const Json world{{"entries",
                    {entry("loc", "location", "Eldor", {"Eldor"}, {"Eldo-mm"}),
                     entry("itm", "item", "Blade", {"blade"}, {"blade-mm"}),
                     entry("bare", "faction", "Guild", {"guild"}, {}),
                     entry("rev", "artifact", "Orb", {"orbis"}, {"orb-mm"})}}};
  // On the translate side entries match their source forms regardless of case. The entry without
  // target forms still counts in entry_ids but adds no glossary item, so the glossary has two.
  const auto translated = hydrate_production_bibles(world, {}, {}, "The Blade of ELDOR and the guild", 
                                                    ProductionTask::translate, std::nullopt, std::nullopt);
  EXPECT_EQ(translated.entry_ids, (std::vector<std::string>{"bare", "itm", "loc"}));
  ASSERT_EQ(translated.glossary.size(), 2U);
  EXPECT_EQ(translated.glossary[0].at("mustKeep"), true);
  EXPECT_EQ(translated.glossary[1].at("mustKeep"), false);

  const auto revised =
      hydrate_production_bibles(world, {}, {}, "text with orb-mm", ProductionTask::revise, std::nullopt, std::nullopt);
  EXPECT_EQ(revised.entry_ids, (std::vector<std::string>{"rev"}));

  const std::vector<Json> terms{Json{{"id", "t"}, {"sourceTerm", "Blade"}}, Json{{"id", "t"}, {"original", "orb"}}};
  // With a blank migration marker and stored character and term lists given, the glossary is the
  // term list as passed. Ids are gathered from those lists, sorted and de-duplicated: two "t"
  // terms give one "t", and the character's empty id stays.
  const auto stored = hydrate_production_bibles(Json{{"worldEntitiesMigratedAt", " "}, {"entries", world.at("entries")}},
                                                {Json{{"name", " Mara "}, {"id", ""}}}, terms, "mara's blade and orb",
                                                ProductionTask::translate, std::nullopt, std::nullopt);
  EXPECT_EQ(stored.characters.size(), 1U);
  EXPECT_EQ(stored.glossary, terms);
  EXPECT_EQ(stored.entry_ids, (std::vector<std::string>{"", "t"}));

  // Empty text matches no entry, so both the ids and the glossary come back empty.
  const auto empty = hydrate_production_bibles(world, {}, {}, "", ProductionTask::translate, std::nullopt, std::nullopt);
  EXPECT_TRUE(empty.entry_ids.empty());
  EXPECT_TRUE(empty.glossary.empty());
}

}  // namespace bible_nodes_test
}  // namespace talmosk::production_graph
