// World names from a chapter to the translation prompt, against a local model
// that answers like a real one: its extraction leaves out the optional target
// names, its fills answer with a whole patch. English to German and English
// to Burmese: a person whose name changes ("Herr Bennet"), a place of two
// words that keeps its English name ("Netherfield Park"). The model calls
// are counted.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/unicode.hpp"
#include "db/world_extraction_proposals.hpp"
#include "production_graph/nodes/bible_nodes.hpp"
#include "production_preview/preview_compile.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/mock_provider_server.hpp"
#include "world_pass/commands.hpp"
#include "world_pass/pass_requests.hpp"

namespace talmosk::world_bible {
namespace world_names_test {

using core::Json;
using testing::read_file;
using testing::write_file;

const bool kNoProxy = testing::clear_proxy_environment();
constexpr const char* kChatPath = "/v1/chat/completions";
constexpr const char* kSource =
    "\"My dear Mr. Bennet,\" said his lady to him one day, \"have you heard that Netherfield Park is let at last?\"";
constexpr const char* kGermanDraft =
    "„Mein lieber Herr Bennet“, sagte seine Frau eines Tages zu ihm, „hast du gehört, dass Netherfield Park endlich "
    "vermietet ist?“";
constexpr const char* kBurmeseDraft = "\"ချစ်လှစွာသော မစ္စတာ ဘဲနက်\" ဟု သူ၏ဇနီးက တစ်နေ့ ပြောသည်။";

// The extraction as a model gives it: no `naming` at all, the target names
// being optional in the prompt.
const std::string kExtraction = Json{{"proposals",
                                      {{{"canonicalName", "Mr. Bennet"},
                                        {"type", "character"},
                                        {"sourceQuote", "My dear Mr. Bennet"},
                                        {"confidence", "inferred"},
                                        {"content", {{"source", {{"description", "A gentleman of Longbourn."}}}}}},
                                       {{"canonicalName", "Netherfield Park"},
                                        {"type", "location"},
                                        {"sourceQuote", "Netherfield Park is let at last"},
                                        {"confidence", "inferred"},
                                        {"content", {{"source", {{"description", "An estate near Meryton."}}}}}}}}}
                                    .dump();

Json fill_answer(const std::string& form, const std::string& description) {
  return {{"patch", {{"naming", {{"targetForms", {form}}, {"notes", ""}}},
                     {"content", {{"target", {{"description", description}, {"summary", ""}}}}}}}};
}

// The text of every message of a chat request, joined.
std::string prompt_of(const testing::RecordedRequest& request) {
  std::string text;
  const Json body = request.json();
  if (const Json* messages = core::find_key(body, "messages"); messages && messages->is_array()) {
    for (const Json& message : *messages) text += core::string_at(message, "content").value_or("") + "\n";
  }
  return text;
}

bool is_fill(const std::string& prompt) { return prompt.find("world-bible entity") != std::string::npos; }

class WorldNamesTest : public testing::CommandSurfaceTest {
 protected:
  // A project of `language` with chapter c1 (its source and `draft`) and
  // settings.json naming the local model; the model answers extractions
  // with kExtraction and each entity's fill from `fills`.
  void make_project(const char* language, const char* draft, std::map<std::string, Json> fills) {
    (void)kNoProxy;
    write_file(project_ / "project.json",
               Json{{"id", "book"}, {"language_from", "English"}, {"language_to", language}}.dump());
    write_file(project_ / "chapters/index.json", R"([{"id":"c1","title":"Chapter 1"}])");
    write_file(project_ / "chapters/content/c1/source.md", kSource);
    write_file(project_ / "chapters/content/c1/translated.md", draft);
    write_file(project_ / "settings.json", settings().dump());
    server_.respond_with(kChatPath, [fills = std::move(fills)](const testing::RecordedRequest& request) {
      const std::string prompt = prompt_of(request);
      std::string answer = kExtraction;
      for (const auto& [name, patch] : fills) {
        if (is_fill(prompt) && prompt.find("Entity: " + name + " (") != std::string::npos) answer = patch.dump();
      }
      return testing::MockReply{.body = world_pass::pass_requests::chat_reply(answer).dump()};
    });
  }
  Json settings() const {
    return {{"aiProvider", "local"}, {"localServerPort", server_.port()}, {"activeLocalModelId", "llama-3"},
            {"providerRetry", {{"maxAttempts", 1}}}};
  }
  std::string path() const { return project_.path().string(); }

  // The model calls so far: {extractions, fills}, and the fill prompts.
  std::pair<std::size_t, std::size_t> calls() const {
    std::pair<std::size_t, std::size_t> counted;
    for (const testing::RecordedRequest& request : server_.requests()) {
      (is_fill(prompt_of(request)) ? counted.second : counted.first) += 1;
    }
    return counted;
  }
  std::vector<std::string> fill_prompts() const {
    std::vector<std::string> prompts;
    for (const testing::RecordedRequest& request : server_.requests()) {
      if (std::string prompt = prompt_of(request); is_fill(prompt)) prompts.push_back(std::move(prompt));
    }
    return prompts;
  }

  Json extract() {
    const Json chapter{{"chapterId", "c1"}, {"chapterTitle", "Chapter 1"}, {"sourceText", kSource},
                       {"translatedText", read_file(project_ / "chapters/content/c1/translated.md")}};
    auto extracted = world_pass::extract_world_proposals_for_chapters(**db_, "book", path(), {chapter}, settings());
    EXPECT_TRUE(extracted) << extracted.error();
    EXPECT_TRUE(server_.violations().empty()) << server_.violations().front();
    return extracted ? extracted->at("result") : Json();
  }

  // The stored rows by name.
  std::map<std::string, Json> rows() {
    std::map<std::string, Json> by_name;
    for (const char* status : {"pending", "blocked"}) {
      auto listed = db::list_full_world_extraction_proposal_rows(**db_, "book", status);
      EXPECT_TRUE(listed) << listed.error();
      for (const Json& row : listed ? *listed : std::vector<Json>{}) {
        by_name[row.at("entry").at("canonicalName").get<std::string>()] = row;
      }
    }
    return by_name;
  }

  // A pending row of chapter c1 holding `entry`, as an earlier extraction left it.
  void queue(const std::string& id, const Json& entry) {
    ASSERT_TRUE(db::write_world_extraction_proposal_rows(
        **db_, {Json{{"id", id}, {"projectId", "book"}, {"chapterId", "c1"}, {"runId", "r"}, {"status", "pending"},
                     {"entry", entry}, {"evidence", Json::array()}, {"harness", {{"ok", true}}},
                     {"createdAt", "1"}, {"updatedAt", "1"}}}));
  }

  Json accept(const Json& row) {
    auto accepted =
        world_pass::accept_world_extraction_proposal(**db_, "book", row.at("id").get<std::string>(), path(), std::nullopt);
    EXPECT_TRUE(accepted) << accepted.error();
    return accepted ? *accepted : Json();
  }

  testing::TempDir project_;
  testing::MockProviderServer server_{testing::MockProviderServer::Options{.kind = testing::MockProviderServer::Kind::Local}};
};

// Every row that names the chapter's people and places is queued; the
// extraction is repaired as often as its missing target names ask, each
// entity filled once, and each accept costs nothing more.
TEST_F(WorldNamesTest, GermanChapterQueuesBothNamesAndAcceptsThemWithoutMoreCalls) {
  make_project("German", kGermanDraft,
               {{"Mr. Bennet", fill_answer("Herr Bennet", "Ein Landedelmann aus Longbourn.")},
                {"Netherfield Park", fill_answer("Netherfield Park", "Ein Landsitz bei Meryton.")}});
  const Json result = extract();
  EXPECT_EQ(result.at("chapterErrors"), Json::array());
  EXPECT_EQ(result.at("insertedCount"), 2);
  EXPECT_EQ(result.at("blockedCount"), 0);
  EXPECT_EQ(calls(), (std::pair<std::size_t, std::size_t>{3, 2})) << "three extraction rounds, one fill each";

  std::map<std::string, Json> queued = rows();
  ASSERT_EQ(queued.size(), 2u);
  const std::map<std::string, std::string> forms{{"Mr. Bennet", "Herr Bennet"}, {"Netherfield Park", "Netherfield Park"}};
  for (const auto& [name, form] : forms) {
    EXPECT_EQ(queued[name].at("status"), "pending") << queued[name].dump();
    EXPECT_EQ(queued[name].at("entry").at("naming").at("targetForms"), Json::array({form})) << name;
  }
  for (const auto& [name, form] : forms) {
    const Json accepted = accept(queued[name]);
    EXPECT_EQ(accepted.at("appliedEntry").at("naming").at("targetForms"), Json::array({form})) << name;
    EXPECT_EQ(accepted.at("targetFill").at("error"), "Target fields were already complete.") << name;
  }
  EXPECT_EQ(calls(), (std::pair<std::size_t, std::size_t>{3, 2})) << "the accepts call no model";
}

// Accepting a proposal that holds a clean name but no target prose: one
// call, which is told to keep the name and write the prose, and a true
// message. German and Burmese alike.
TEST_F(WorldNamesTest, AnAcceptWithAGivenNameCostsOneCall) {
  struct Case {
    const char* language;
    const char* draft;
    const char* name;
    const char* type;
    const char* form;
    const char* prose;
  };
  const Case cases[] = {
      {"German", kGermanDraft, "Netherfield Park", "location", "Netherfield Park", "Ein Landsitz bei Meryton."},
      {"Burmese", kBurmeseDraft, "Mr. Bennet", "character", "မစ္စတာ ဘဲနက်", "လောင်းဘုန်မှ မြေရှင်လူကြီး။"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    make_project(c.language, c.draft, {{c.name, fill_answer(c.form, c.prose)}});
    const std::string id = std::string("row-") + c.language;
    const Json entry{{"id", "entry-" + id},
                     {"canonicalName", c.name},
                     {"type", c.type},
                     {"naming", {{"sourceForms", {c.name}}, {"targetForms", {c.form}}, {"strict", false}}},
                     {"content", {{"source", {{"description", "From the first chapter."}}}}}};
    queue(id, entry);
    const std::size_t before = calls().second;
    const Json accepted = accept(Json{{"id", id}});
    EXPECT_EQ(calls().second, before + 1);
    const std::string prompt = fill_prompts().back();
    EXPECT_NE(prompt.find(std::string("Keep naming.targetForms as-is (") + c.form + ")"), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("Naming.targetForms is empty"), std::string::npos) << prompt;
    EXPECT_EQ(accepted.at("targetFill").at("ok"), true) << accepted.at("targetFill").dump();
    EXPECT_FALSE(accepted.at("targetFill").contains("error")) << accepted.at("targetFill").dump();
    EXPECT_EQ(accepted.at("appliedEntry").at("naming").at("targetForms"), Json::array({c.form}));
    EXPECT_EQ(accepted.at("appliedEntry").at("content").at("target").at("description"), c.prose);
  }
}

// A fill whose every answer gives a sentence for a name: the repairs its
// noise check asks, then the accept says that cause, never "empty patch".
TEST_F(WorldNamesTest, AFillRefusedAsNoiseSaysSo) {
  make_project("German", kGermanDraft,
               {{"Mr. Bennet", fill_answer("Er ist ein Herr aus Longbourn.", "Ein Landedelmann aus Longbourn.")}});
  const Json entry{{"id", "mr-bennet"}, {"canonicalName", "Mr. Bennet"}, {"type", "character"},
                   {"content", {{"source", {{"description", "A gentleman of Longbourn."}}}}}};
  queue("noisy", entry);
  const Json accepted = accept(Json{{"id", "noisy"}});
  EXPECT_EQ(calls().second, 3u) << "a fill and the two repairs of its noise check";
  EXPECT_EQ(accepted.at("targetFill").at("error"),
            "Target forms for \"Mr. Bennet\" look like unrelated draft fragments — use one entity-appropriate "
            "translation, not paragraph noise.")
      << accepted.at("targetFill").dump();
  EXPECT_EQ(accepted.at("appliedEntry").at("naming").at("targetForms"), Json::array());
}

// Burmese keeps its script check: the place whose fill stays in Latin
// letters is queued blocked with that reason beside the person, who is
// queued clean; once accepted, the person's Burmese name reaches the
// translation prompt of a chapter that names him.
TEST_F(WorldNamesTest, BurmeseFlagsALatinNameAndTheAcceptedNameReachesTheTranslation) {
  make_project("Burmese", kBurmeseDraft,
               {{"Mr. Bennet", fill_answer("မစ္စတာ ဘဲနက်", "လောင်းဘုန်မှ မြေရှင်လူကြီး။")},
                {"Netherfield Park", fill_answer("Netherfield Park", "မယ်ရီတန်အနီးရှိ မြေကွက်ကြီး။")}});
  const Json result = extract();
  EXPECT_EQ(result.at("chapterErrors"), Json::array());
  EXPECT_EQ(result.at("insertedCount"), 2);
  EXPECT_EQ(result.at("blockedCount"), 1);
  EXPECT_EQ(calls(), (std::pair<std::size_t, std::size_t>{3, 4})) << "the Latin name is asked for again twice";

  std::map<std::string, Json> queued = rows();
  EXPECT_EQ(queued["Mr. Bennet"].at("status"), "pending");
  ASSERT_EQ(queued["Netherfield Park"].at("status"), "blocked");
  const Json& reasons = queued["Netherfield Park"].at("harness").at("reasons");
  EXPECT_NE(std::find(reasons.begin(), reasons.end(),
                      Json("Target form \"Netherfield Park\" for \"Netherfield Park\" looks like English script, not Burmese.")),
            reasons.end())
      << reasons.dump();

  accept(queued["Mr. Bennet"]);
  const Json bible = Json::parse(read_file(project_ / "world-bible.json"));
  const auto hydrated = production_graph::hydrate_production_bibles(
      bible, {}, {}, core::to_lower_full(kSource), production_graph::ProductionTask::translate, std::nullopt, std::nullopt);
  const Json preview = production_preview::compile_translate_preview(
      Json{{"languageFrom", "English"}, {"languageTo", "Burmese"}, {"sourceText", kSource},
           {"characters", Json(hydrated.characters)}, {"glossary", Json(hydrated.glossary)}});
  const std::string system = preview.at("prompt").at("systemPrompt");
  EXPECT_NE(system.find("Characters:\n- Mr. Bennet => မစ္စတာ ဘဲနက်"), std::string::npos) << system;
}

}  // namespace world_names_test
}  // namespace talmosk::world_bible
