/*
 * Exercises the process-wide cache of read tool results: how a call and the non-scope parts of its
 * batch input fold into a digest, which tools may be cached, and how stored sections are found,
 * replaced and dropped. Keys come from read_tool_cache_key over a project path and a digest, and
 * entries for a project stop being found once runtime::bump_project_read_scope_revision is called
 * for it. Because the cache and the revision counter are shared by the whole process, every test
 * that stores anything works under its own fresh_project_path, so its keys and bumps never meet
 * another test's.
 */
#include "project_read_tools/result_cache.hpp"

#include <gtest/gtest.h>

#include "runtime/read_scope_revision.hpp"
#include "read_tools_fixture.hpp"

namespace talmosk::project_read_tools {
namespace result_cache_test {

using core::Json;
using namespace testing;

// The scope is an empty object and the context keys are merged beside it, so only the call and the
// input's other fields can move the digest; a context that fails to parse gives a default input.
std::string digest_of(const Json& call, const Json& context) {
  const ReadToolsBatchInput input = input_over(Json::object(), context);
  return compute_read_tool_call_digest(build_read_tool_call_key(call, input));
}

// Each row holds two call/context pairs and whether their digests must match. Argument key order
// and chapter id order are normalised, but a repeated id is kept, so {"a","a"} differs from {"a"}.
// Missing args equal an empty object, yet null args do not. A null attachment equals one with
// empty text of any kind, but differs from having no attachment key at all.
TEST(ReadToolCache, CallDigestsTable) {
  struct Row {
    const char* name;
    Json call_a;
    Json context_a;
    Json call_b;
    Json context_b;
    bool same;
  };
  const Json call = manifest_call("attach_glossary", {{"a", 1}, {"b", 2}});
  const Row rows[] = {
      {"args key order", call, {}, Json::parse(R"({"args":{"b":2,"a":1},"tool":"attach_glossary"})"), {}, true},
      {"chapter id order", call, {{"contextChapterIds", {"a", "b"}}}, call, {{"contextChapterIds", {"b", "a"}}}, true},
      {"repeated chapter id", call, {{"contextChapterIds", {"a", "a"}}}, call, {{"contextChapterIds", {"a"}}}, false},
      {"absent and empty run id", call, {}, call, {{"attachRunId", ""}}, true},
      {"absent and empty args", Json{{"tool", "attach_glossary"}}, {}, manifest_call("attach_glossary"), {}, true},
      {"null args", Json{{"tool", "attach_glossary"}, {"args", nullptr}}, {}, manifest_call("attach_glossary"), {},
       false},
      {"scope and operational stay out", call, {{"operational", {{"x", 1}}}}, call, {}, true},
      {"null attachment is not no attachment", call, {{"attachment", nullptr}}, call, {}, false},
      {"null attachment equals an empty one", call, {{"attachment", nullptr}}, call,
       {{"attachment", {{"kind", 3}, {"text", ""}}}}, true},
      {"attachment texts differ", call, {{"attachment", {{"text", "a"}}}}, call, {{"attachment", {{"text", "b"}}}},
       false},
      {"user message", call, {{"userMessage", "a"}}, call, {{"userMessage", "b"}}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(digest_of(row.call_a, row.context_a) == digest_of(row.call_b, row.context_b), row.same) << row.name;
  }
  // Only this call's length is checked; the hand-made digests in later tests use the same 16
  // characters.
  EXPECT_EQ(digest_of(call, {}).size(), 16u);
}

// Blank names and tools whose results depend on live state are refused; a name is trimmed before
// the check, and an unknown name counts as cacheable, so the table lists what is excluded rather
// than what is allowed.
TEST(ReadToolCache, CacheabilityFollowsTheTable) {
  for (const char* tool : {"attach_run_trace", "attach_batch_queue", "attach_review_issues", "search_project_corpus",
                           "attach_proposal_index", "list_pending_world_proposals", "", "  "}) {
    EXPECT_FALSE(is_cacheable_read_tool(tool)) << tool;
  }
  for (const char* tool : {"attach_glossary", " attach_glossary ", "no_such_tool"}) EXPECT_TRUE(is_cacheable_read_tool(tool)) << tool;
}

// Neither the scope nor its terms are part of the key, so a changed snapshot is only noticed once
// the project's revision moves.
TEST(ReadToolCache, HitsUntilTheProjectIsBumped) {
  const std::string project = fresh_project_path();
  Json scope = sample_scope(project);
  const Json call = manifest_call("attach_glossary");
  const auto first = execute_cached_manifest_read_tool(call, input_over(scope, {{"userMessage", "Hafen"}}));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->cache_hit);

  // The snapshot is not part of the key: a changed scope is served from the
  // cache until the project's revision moves.
  scope["terms"] = Json::array();
  const auto second = execute_cached_manifest_read_tool(call, input_over(scope, {{"userMessage", "Hafen"}}));
  EXPECT_TRUE(second->cache_hit);
  EXPECT_EQ(second->section, first->section);

  // The bump is given the path with a trailing slash and still reaches entries keyed by the bare
  // path.
  runtime::bump_project_read_scope_revision(project + "/");
  const auto third = execute_cached_manifest_read_tool(call, input_over(scope, {{"userMessage", "Hafen"}}));
  EXPECT_FALSE(third->cache_hit);
  // With the terms emptied the glossary renders nothing, which shows the third result was built
  // again from the changed scope.
  EXPECT_EQ(third->section.text, "");
}

// Two paths differing only in letter case must get separate entries, so the key does no case
// folding; the upper-case copy's first chapter is altered so a shared entry would show as equal
// text.
TEST(ReadToolCache, FoldersDifferingInCaseNeverShareSections) {
  const std::string project = fresh_project_path();
  // The same uuid folder name under an all-capitals parent.
  const std::string upper = "/TMP/READ-TOOLS-TEST/" + project.substr(project.rfind('/') + 1);
  const Json call = manifest_call("attach_chapters", {{"chapterIds", {"ch-1"}}});
  Json lower_scope = sample_scope(project);
  Json upper_scope = sample_scope(upper);
  upper_scope["chapters"][0]["original"] = "Anderer Text.";
  const auto from_lower = execute_cached_manifest_read_tool(call, input_over(lower_scope));
  const auto from_upper = execute_cached_manifest_read_tool(call, input_over(upper_scope));
  EXPECT_FALSE(from_upper->cache_hit);
  EXPECT_NE(from_upper->section.text, from_lower->section.text);
}

// Uncacheable tools run every time and report no hit even on a repeat; an unknown tool yields an
// empty optional, and nothing is left under the key its call would have produced.
TEST(ReadToolCache, UncachedAndUnknownToolsLeaveNothingBehind) {
  const std::string project = fresh_project_path();
  const ReadToolsBatchInput input = input_over(sample_scope(project));
  for (const Json& call : {manifest_call("attach_review_issues"), manifest_call("search_project_corpus")}) {
    EXPECT_FALSE(execute_cached_manifest_read_tool(call, input)->cache_hit);
    EXPECT_FALSE(execute_cached_manifest_read_tool(call, input)->cache_hit);
  }
  EXPECT_FALSE(execute_cached_manifest_read_tool(manifest_call("no_such_tool"), input));
  const std::string key = read_tool_cache_key(project, compute_read_tool_call_digest(
                                                          build_read_tool_call_key(manifest_call("no_such_tool"), input)));
  EXPECT_FALSE(lookup_cached_read_tool_section(key));
}

// Only entries of the exact bumped path go: the path with "-sequel" appended shares it as a prefix
// and survives. After the bump the same digest maps to a different key, so the key itself depends
// on the revision.
TEST(ReadToolCache, ABumpDropsOnlyThatProjectsEntries) {
  const std::string project = fresh_project_path();
  const ContextManifestSection section = make_manifest_section("t", "s", "h", "x", 0, true, std::nullopt);
  const std::string own = read_tool_cache_key(project, "0123456789abcdef");
  const std::string sequel = read_tool_cache_key(project + "-sequel", "0123456789abcdef");
  store_cached_read_tool_section(own, section);
  store_cached_read_tool_section(sequel, section);
  runtime::bump_project_read_scope_revision(project);
  EXPECT_FALSE(lookup_cached_read_tool_section(own));
  EXPECT_TRUE(lookup_cached_read_tool_section(sequel));
  EXPECT_NE(read_tool_cache_key(project, "0123456789abcdef"), own);
}

// The cache is bounded both by entry count and by size, evicting the least recently used entry
// first.
TEST(ReadToolCache, TheCacheIsBoundedLeastRecentlyUsedFirst) {
  const std::string project = fresh_project_path();
  const ContextManifestSection section = make_manifest_section("t", "s", "h", "x", 0, true, std::nullopt);
  const std::string first = read_tool_cache_key(project, "first");
  const std::string kept = read_tool_cache_key(project, "kept");
  store_cached_read_tool_section(first, section);
  store_cached_read_tool_section(kept, section);
  for (int i = 0; i < 5000; ++i) {
    store_cached_read_tool_section(read_tool_cache_key(project, std::to_string(i)), section);
    // At i = 0, 1000, 2000, 3000 and 4000 the lookup refreshes "kept" before 4096 newer stores
    // could push it out, while "first" is never touched again.
    if (i % 1000 == 0) {
      EXPECT_TRUE(lookup_cached_read_tool_section(kept));  // used: stays
    }
  }
  EXPECT_LE(cached_read_tool_section_count(), 4096u);
  EXPECT_FALSE(lookup_cached_read_tool_section(first));
  EXPECT_TRUE(lookup_cached_read_tool_section(kept));

  // Each section is 20 MiB; after four of them the oldest is gone and the newest stays.
  const ContextManifestSection big = make_manifest_section("t", "s", "h", std::string(20u << 20, 'x'), 0, true, std::nullopt);
  for (int i = 0; i < 4; ++i) store_cached_read_tool_section(read_tool_cache_key(project, "big" + std::to_string(i)), big);
  EXPECT_FALSE(lookup_cached_read_tool_section(read_tool_cache_key(project, "big0")));
  EXPECT_TRUE(lookup_cached_read_tool_section(read_tool_cache_key(project, "big3")));
  // Clears this project's entries so the large sections do not linger in the process-wide cache
  // for later tests.
  runtime::bump_project_read_scope_revision(project);
}

}  // namespace result_cache_test
}  // namespace talmosk::project_read_tools
