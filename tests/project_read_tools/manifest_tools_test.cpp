/*
 * Checks the manifest read tools and the batch input they read. parse_read_tools_batch_input
 * loosely pulls the project path, context chapter ids, user message, read budget and attachment
 * out of a request, taking the message from the context object, not the top level.
 * execute_manifest_read_tool looks up the call's tool name in the row table and renders one
 * ContextManifestSection. make_manifest_section derives that section's text, count, inclusion and
 * dropped reason. The table test runs each tool against the sample scope, extended to twelve
 * outline entries, with optional context and operational records such as review issues, queue jobs
 * and proposals.
 */
#include "project_read_tools/manifest_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/unicode.hpp"
#include "project_read_tools/read_tool_tables.hpp"
#include "project_read_tools/tool_args.hpp"
#include "read_tools_fixture.hpp"

namespace talmosk::project_read_tools {
namespace manifest_tools_test {

using core::Json;
using namespace testing;

// Only a request without a scope, including a non-object request, is refused. A null scope parses
// to empty defaults.
TEST(BatchInput, ReadsContextAndScopeLoosely) {
  EXPECT_EQ(parse_read_tools_batch_input(Json{{"calls", Json::array()}}).error(), "scope is required");
  EXPECT_EQ(parse_read_tools_batch_input(Json::array()).error(), "scope is required");

  auto bare = parse_read_tools_batch_input(Json{{"scope", nullptr}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->project_path, "");
  EXPECT_EQ(bare->operational, Json::object());
  EXPECT_EQ(bare->read_budget, Json::object());
  EXPECT_FALSE(bare->attachment);

  // projectPath is used when it is a string, otherwise project_path; either is trimmed.
  auto paths = parse_read_tools_batch_input(Json{{"scope", {{"projectPath", 3}, {"project_path", "  /p  "}}}});
  EXPECT_EQ(paths->project_path, "/p");
  paths = parse_read_tools_batch_input(Json{{"scope", {{"projectPath", "/a"}, {"project_path", "/b"}}}});
  EXPECT_EQ(paths->project_path, "/a");

  // Context chapter ids are trimmed, and empty or non-string entries are dropped, but duplicates
  // and order are kept. The user message keeps its spaces. A null readBudget stays null, and a
  // null attachment is present as null, unlike an absent one.
  auto context = parse_read_tools_batch_input(Json{
      {"scope", Json::object()},
      {"userMessage", "top level is ignored"},
      {"context",
       {{"contextChapterIds", {" a ", "", 3, "b", "a"}}, {"readBudget", nullptr}, {"attachment", nullptr},
        {"userMessage", " hi "}}}});
  EXPECT_EQ(context->context_chapter_ids, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(context->user_message, " hi ");
  EXPECT_EQ(context->read_budget, nullptr);
  ASSERT_TRUE(context->attachment);
  EXPECT_EQ(*context->attachment, nullptr);

  // With a non-object context, a top-level attachRunId still leaves attach_run_id unset.
  auto text_context = parse_read_tools_batch_input(Json{{"scope", 1}, {"context", "x"}, {"attachRunId", "r"}});
  EXPECT_FALSE(text_context->attach_run_id);
}

// Text is trimmed, and blank text becomes empty. It then counts zero characters and is not
// included, with reason "empty", even though inclusion was asked for. Counts are in code points,
// so "ü" counts one. A given dropped reason is kept when inclusion is refused. A negative priority
// passes through to the JSON, whose key order is fixed.
TEST(ManifestSection, TheConstructorDerivesTextCountHashAndInclusion) {
  const ContextManifestSection blank = make_manifest_section("t", "s", "## H", " \n\t ", 1, true, std::nullopt);
  EXPECT_EQ(blank.text, "");
  EXPECT_EQ(blank.char_count, 0u);
  EXPECT_FALSE(blank.included);
  EXPECT_EQ(blank.dropped_reason, "empty");
  EXPECT_EQ(blank.hash, "e3b0c44298fc");
  EXPECT_EQ(make_manifest_section("t", "s", "h", "ü", 1, true, std::nullopt).char_count, 1u);
  EXPECT_EQ(make_manifest_section("t", "s", "h", "x", 1, false, "why").dropped_reason, "why");
  const ContextManifestSection included = make_manifest_section("t", "s", "h", " x ", -2, true, std::nullopt);
  const core::OrderedJson json = manifest_section_to_json(included);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tool", "sectionName", "heading", "text", "charCount", "hash", "included",
                                            "priority"}));
  EXPECT_EQ(json["priority"], -2);
}

// Each of the 21 rows must have a body registered under its tool name.
TEST(ManifestTools, TheSectionTableHasABodyPerRow) {
  EXPECT_EQ(manifest_tool_rows().size(), 21u);
  for (const ManifestToolRow& row : manifest_tool_rows()) EXPECT_NE(find_manifest_tool_body(row.tool), nullptr) << row.tool;
}

// Names match exactly. A wrong case, a leading space, an empty, missing or non-string name, or a
// near-miss name gives no section at all, not a dropped one.
TEST(ManifestTools, UnknownOrMisspeltNamesYieldNothing) {
  const ReadToolsBatchInput input = input_over(sample_scope());
  for (const Json& call : {manifest_call("Attach_glossary"), manifest_call(" attach_glossary"), manifest_call(""),
                           Json{{"tool", 3}}, Json::object(), manifest_call("__list_chapters__")}) {
    EXPECT_FALSE(execute_manifest_read_tool(call, input)) << call;
  }
  EXPECT_TRUE(execute_manifest_read_tool(manifest_call("attach_glossary"), input));
}

// One table row. A null text skips the text check, so only inclusion and the dropped reason are
// compared.
struct ToolRow {
  const char* name;
  Json call;
  Json context;      // merged into the batch argument object
  Json operational;  // the operational context
  const char* text;
  bool included;
  std::optional<std::string> dropped_reason;
};

// Appends outline entries ch-1 to ch-N to the sample scope, titled E1 to EN with one beat "b"
// each.
Json outline_scope(int entries) {
  Json scope = sample_scope();
  for (int i = 1; i <= entries; ++i) {
    scope["outline"]["chapters"].push_back(
        Json{{"chapterId", "ch-" + std::to_string(i)}, {"title", "E" + std::to_string(i)}, {"beats", {"b"}}});
  }
  return scope;
}

// The records give filters something to reject: lifecycle "Open" differs only in case, j3 is done,
// proposals mix kinds, chapters and missing tiers, and the trace's chapter id carries spaces.
TEST(ManifestTools, SectionsOfTheAttachAndSearchTools) {
  const Json issues = Json::parse(R"([
    {"id":"r-1","lifecycle":"open","code":"de.leakage","severity":"warning","message":"English word left in text",
     "nextAction":"  Replace it ","chapterId":"ch-3"},
    {"id":"r-2","lifecycle":"Open","code":"x","severity":"blocked","message":"m","chapterId":"ch-1"},
    {"id":"r-3","lifecycle":"open","code":"y","severity":"blocked","message":"n","chapterId":"ch-1"}])");
  const Json jobs = Json::parse(R"([
    {"jobId":"j1","task":"translate","chapterId":"ch-1","status":"failed"},
    {"jobId":"j2","task":"review","chapterId":"zz","status":"queued","attempt":2},
    {"jobId":"j3","task":"review","chapterId":"ch-1","status":"done"}])");
  const Json proposals = Json::parse(R"([
    {"kind":"style","summary":"s1","status":"pending","storageRef":"r1"},
    {"kind":"chapter","chapterId":"ch-5","tier":2,"summary":"c","status":"pending","storageRef":"r2"},
    {"kind":"style","chapterId":"ch-4","tier":1,"summary":"s2","status":"pending","storageRef":"r3"}])");
  const Json traces = Json::parse(R"([{"runId":"Run-1","task":"translate","status":"ok","providerId":"openai",
                                      "modelId":"m","chapterId":" ch-1 "}])");
  const Json world_proposals = Json::parse(R"([{"id":"wp-9","chapterId":"ch-1","canonicalName":"Mara",
                                               "type":"character"}])");
  const Json operational{{"reviewIssues", issues},
                         {"queueJobs", jobs},
                         {"preloadedPendingProposals", proposals},
                         {"runTraces", traces},
                         {"worldExtractionProposals", world_proposals}};
  // Among the rows: chapters come in scope order, not the order asked, and empty arg ids fall back
  // to context ids. The glossary always adds strict terms. Character matching ignores case and
  // accents. Run ids must match case exactly. issueIds ignore context chapters, attachAll ignores
  // chapterId, and "Open" issues are left out. A job for the unknown chapter zz shows zz as its
  // title. A proposal with no chapter passes a chapter filter, and a missing tier prints as 0. The
  // outline takes its argument, then outlineChapterId, then context ids, then the attachment.
  const ToolRow rows[] = {
      {"snapshot", manifest_call("attach_project_snapshot"), {}, {},
       "Project: Harbour\nType: translation\nGenre: Mystery\nLanguages: de -> en", true, std::nullopt},
      {"policy hints", manifest_call("attach_batch_policy_hints"), {}, {},
       "Genre: Mystery\n\nTone/register: Gentle, intimate", true, std::nullopt},
      {"style bible", manifest_call("attach_style_bible"), {}, {},
       "toneRegister: Gentle, intimate\n\ndoNotRules:\n- No notes", true, std::nullopt},
      {"world bible", manifest_call("attach_world_bible_summary"), {}, {}, "Lore memory\n- Mara: \n- Harbour: home",
       true, std::nullopt},
      {"chapters translated, scope order", manifest_call("attach_chapters", {{"chapterIds", {"ch-2", "ch-1"}}, {"field", "translated"}}),
       {}, {}, "## Night Watch\nIt rained over the harbour.\n\n## မြို့", true, std::nullopt},
      {"chapters from context when args hold no id", manifest_call("attach_chapters", {{"chapterIds", {" ", 4}}, {"field", "source"}}),
       {{"contextChapterIds", {"ch-2"}}}, {}, "## မြို့\nမောင်မောင်သည် ဈေးသို့ သွားသည်။", true, std::nullopt},
      {"no chapters", manifest_call("attach_chapters"), {}, {}, "", false, "no_chapters_selected"},
      {"glossary: substring and strict", manifest_call("attach_glossary"), {{"userMessage", "Im Hafen"}}, {},
       "- Hafen -> harbour\n- Schwert -> sword (strict)", true, std::nullopt},
      {"glossary: strict only", manifest_call("attach_glossary"), {{"userMessage", "nothing"}}, {},
       "- Schwert -> sword (strict)", true, std::nullopt},
      {"characters", manifest_call("attach_characters"), {{"userMessage", "Where is mára?"}}, {},
       "- Mara -> Mára (sister of Jon)", true, std::nullopt},
      {"characters out of focus", manifest_call("attach_characters"), {{"userMessage", "x"}}, {}, "", false, "empty"},
      {"compact memory", manifest_call("attach_compact_memory"), {}, {}, "ch-1:\nRain at the harbour.", true,
       std::nullopt},
      {"world entities need source text", manifest_call("attach_world_entities_for_chapters"),
       {{"contextChapterIds", {"ch-3"}}}, {}, "", false, "empty"},
      {"world entities", manifest_call("attach_world_entities_for_chapters"), {{"contextChapterIds", {"ch-2"}}}, {},
       "Lore memory\n- Mara: \n- Harbour: home", true, std::nullopt},
      {"run trace by attachRunId", manifest_call("attach_run_trace"), {{"attachRunId", "Run-1"}}, operational,
       "Run: Run-1\nTask: translate · Status: ok\nProvider: openai · Model: m\nChapter: ch-1", true, std::nullopt},
      {"run trace differing in case", manifest_call("attach_run_trace", {{"runId", "run-1"}}), {}, operational, "",
       false, "run_trace_not_found"},
      {"run trace of blanks", manifest_call("attach_run_trace", {{"runId", "  "}}), {}, operational, "", false,
       "run_trace_not_found"},
      {"review issues of a chapter", manifest_call("attach_review_issues", {{"chapterId", "ch-3"}}), {}, operational,
       "- **de.leakage** (warning)\nEnglish word left in text\nNext: Replace it\nChapter: ch-3", true, std::nullopt},
      {"review issues by id ignore context chapters", manifest_call("attach_review_issues", {{"issueIds", {"r-3"}}}),
       {{"contextChapterIds", {"ch-3"}}}, operational, "- **y** (blocked)\nn\nChapter: ch-1", true, std::nullopt},
      {"review issues attachAll", manifest_call("attach_review_issues", {{"attachAll", true}, {"chapterId", "zz"}}), {},
       operational,
       "- **de.leakage** (warning)\nEnglish word left in text\nNext: Replace it\nChapter: ch-3\n\n- **y** (blocked)\nn\nChapter: ch-1",
       true, std::nullopt},
      {"batch queue by status", manifest_call("attach_batch_queue", {{"statuses", {"failed", "queued"}}}), {},
       operational,
       "- **translate** Night Watch (ch-1)\n  Status: failed · Attempt: 0 · Job: j1\n- **review** zz (zz)\n  Status: queued · Attempt: 2 · Job: j2",
       true, std::nullopt},
      {"batch queue limit 0", manifest_call("attach_batch_queue", {{"limit", 0}}), {}, operational,
       "No batch queue jobs.", false, "no_batch_queue_jobs"},
      {"proposals under a chapter filter", manifest_call("attach_proposal_index", {{"chapterIds", {"ch-4"}}}), {},
       operational,
       "Pending summary: style: 2\n\n- **style** tier 0: s1\n  Status: pending · Ref: r1\n- **style** tier 1: s2\n  Status: pending · Ref: r3",
       true, std::nullopt},
      {"no proposals", manifest_call("attach_proposal_index", {{"kinds", {"world"}}}), {}, operational,
       "No pending proposals.", false, "no_pending_proposals"},
      {"world proposals", manifest_call("list_pending_world_proposals"), {}, operational,
       "- **Mara** (character)\n  Chapter: ch-1\n  Id: wp-9", true, std::nullopt},
      {"outline: first eight", manifest_call("attach_outline"), {}, {}, nullptr, true, std::nullopt},
      {"outline: unknown chapter", manifest_call("attach_outline", {{"chapterId", "nope"}}), {}, {}, "", false,
       "no_outline"},
      {"outline: argument before context", manifest_call("attach_outline", {{"chapterId", "ch-2"}}),
       {{"outlineChapterId", "ch-3"}}, {}, "**E2**\n- b", true, std::nullopt},
      {"outline: outlineChapterId before context", manifest_call("attach_outline"),
       {{"outlineChapterId", "ch-3"}, {"contextChapterIds", {"ch-4"}}}, {}, "**E3**\n- b", true, std::nullopt},
      {"outline: attachment last", manifest_call("attach_outline"), {{"attachment", {{"chapterId", "ch-5"}}}}, {},
       "**E5**\n- b", true, std::nullopt},
      {"resolve by number and title", manifest_call("resolve_chapter_attach"),
       {{"userMessage", "compare chapter 1 and night watch, chapter 12 and Chapter 3"}}, {},
       "Resolved: Night Watch, Night Watch", true, std::nullopt},
      {"resolve nothing", manifest_call("resolve_chapter_attach", {{"userMessage", "Chapter 2"}}), {}, {},
       "No chapters resolved from message.", true, std::nullopt},
      {"world lore", manifest_call("search_world_lore", {{"query", "queen harbour"}}), {}, {},
       "- Mara: \n- Harbour: home", true, std::nullopt},
      {"world lore blank query", manifest_call("search_world_lore", {{"query", "  "}}), {}, {}, "", false,
       "no_matches"},
      {"chapter search", manifest_call("search_chapters", {{"query", "ဈေးသို့"}}), {}, {}, nullptr, true,
       std::nullopt},
      {"revision memory", manifest_call("attach_revision_memory"), {}, {}, "", false, "empty"},
  };
  // Each row starts from a fresh scope with twelve outline entries. The row's context becomes the
  // batch argument object, and its operational records go under "operational", empty when the row
  // gives none.
  for (const ToolRow& row : rows) {
    Json scope = outline_scope(12);
    Json arguments = row.context.is_object() ? row.context : Json::object();
    arguments["operational"] = row.operational.is_object() ? row.operational : Json::object();
    const ReadToolsBatchInput input = input_over(scope, arguments);
    const auto section = execute_manifest_read_tool(row.call, input);
    ASSERT_TRUE(section) << row.name;
    if (row.text) {
      EXPECT_EQ(section->text, row.text) << row.name;
    }
    EXPECT_EQ(section->included, row.included) << row.name;
    EXPECT_EQ(section->dropped_reason, row.dropped_reason) << row.name;
  }
}

// Without arguments the outline keeps eight of its twelve entries, each with a bold title of four
// asterisks. Duplicate ids count once in chapter_context_count. attach_chapters leaves discovered
// ids unset, while search_chapters lists the chapters it matched and leaves the score unset. A
// ledger search with topK 0 reports a score of zero and an empty id list.
TEST(ManifestTools, ExtraFieldsFollowTheTable) {
  const ReadToolsBatchInput input = input_over(outline_scope(12));
  const auto outline = execute_manifest_read_tool(manifest_call("attach_outline"), input);
  EXPECT_EQ(std::count(outline->text.begin(), outline->text.end(), '*'), 8 * 4);
  const auto chapters = execute_manifest_read_tool(manifest_call("attach_chapters", {{"chapterIds", {"ch-1", "ch-1"}}}), input);
  EXPECT_EQ(chapters->chapter_context_count, 1u);
  EXPECT_FALSE(chapters->discovered_chapter_ids);
  const auto ledger = execute_manifest_read_tool(manifest_call("search_decision_ledger", {{"topK", 0}}), input);
  EXPECT_EQ(ledger->retrieval_score, 0.0);
  EXPECT_EQ(ledger->discovered_entry_ids, std::vector<std::string>{});
  const auto search = execute_manifest_read_tool(manifest_call("search_chapters", {{"query", "rained"}}), input);
  EXPECT_EQ(search->discovered_chapter_ids, std::vector<std::string>{"ch-1"});
  EXPECT_FALSE(search->retrieval_score);
}

// Every exact "# Revision Memory" is removed, even mid-line, leaving two spaces there, and the
// result is trimmed. The lower-case heading stays.
TEST(ManifestTools, RevisionMemoryDropsEveryExactHeading) {
  Json scope = sample_scope();
  scope["revisionMemory"] = "# Revision Memory\nA # Revision Memory B\n# revision memory";
  const auto section = execute_manifest_read_tool(manifest_call("attach_revision_memory"), input_over(scope));
  EXPECT_EQ(section->text, "A  B\n# revision memory");
}

// Thirty id-bearing terms plus three without ids all match "Wort", yet the section stops at 24
// lines (23 newlines).
TEST(ManifestTools, GlossaryKeepsTwentyFourAndOneTermPerId) {
  Json scope = sample_scope();
  scope["terms"] = Json::array();
  for (int i = 0; i < 30; ++i) scope["terms"].push_back(Json{{"id", "t" + std::to_string(i)}, {"original", "wort"}});
  scope["terms"].push_back(Json{{"original", "a"}});
  scope["terms"].push_back(Json{{"original", "wort"}});
  scope["terms"].push_back(Json{{"original", "wort"}, {"translated", "second without id"}});
  const auto section = execute_manifest_read_tool(manifest_call("attach_glossary"),
                                                  input_over(scope, {{"userMessage", "ein Wort"}}));
  EXPECT_EQ(std::count(section->text.begin(), section->text.end(), '\n'), 23);
}

// The focus text is the attachment label, then each context chapter's title and the first 400 code
// points of its source; a chapter attachment's own text stays out. The 500 Thai characters check
// that the cut counts code points. With a note attachment, the user message comes first and the
// note text is kept untrimmed.
TEST(ManifestTools, FocusTextCountsCharactersOfEveryScript) {
  Json scope = sample_scope();
  std::string thai;
  for (int i = 0; i < 500; ++i) thai += "ก";
  scope["chapters"].push_back(chapter("th", "T", thai, ""));
  const std::string focus = build_focus_text(input_over(
      scope, {{"contextChapterIds", {"th"}},
              {"attachment", {{"kind", "chapter"}, {"label", "L"}, {"text", "chapter text stays out"}}}}));
  EXPECT_EQ(focus, "L\nT\n" + std::string(core::prefix_code_points(thai, 400)));
  const std::string with_note = build_focus_text(
      input_over(scope, {{"userMessage", "m"}, {"attachment", {{"kind", "note"}, {"text", " kept "}}}}));
  EXPECT_EQ(with_note, "m\n kept ");
}

}  // namespace manifest_tools_test
}  // namespace talmosk::project_read_tools
