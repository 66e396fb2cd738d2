/*
 * Builds the retrieved context blocks that the retrieve_context node leaves in the state before
 * the act. A plan of read calls comes either from the state (first pass) or from harness issue
 * codes (repropose pass). Each call reads one project file and renders it to text, up to four
 * calls at a time, and each non-blank text becomes a block tagged with tool, section, code-point
 * count and pass. The first pass replaces the state's blocks and a repropose pass merges into
 * them; compaction then trims them to a small context window. In agent mode the node runs those
 * host reads first (except on a first translate pass) and then stores the pending provider request
 * that the retrieve agent round picks up; install_retrieval_node_bodies registers both the node
 * body and that round's finalizer.
 */
#include "production_graph/nodes/retrieve_context_node.hpp"

#include <array>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "production_graph/nodes/bible_nodes.hpp"
#include "production_graph/nodes/paragraphs.hpp"
#include "production_graph/nodes/retrieve_agent.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_read_tools/prompt_text.hpp"
#include "runtime/bounded_parallel.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;

// Upper bound on concurrent reads handed to run_bounded_parallel.
constexpr std::size_t kRetrieveReadThreads = 4;
// Only the first 80 glossary entries are rendered; entries that render to nothing are skipped, so
// fewer than 80 lines can result.
constexpr std::size_t kRetrieveGlossaryTerms = 80;
// Without an explicit "on" or "off" setting, compaction applies only to probed windows from 1
// through this many tokens.
constexpr std::uint32_t kSmallContextWindowTokens = 8192;
// Ceiling on the compaction budget in code points, however large three quarters of the window is.
constexpr std::uint64_t kContextBudgetCharsCap = 8000;
// Appended after a block cut short by the budget; it is not counted in the block's charCount.
constexpr std::string_view kContextBudgetMarker = "\n...[trimmed for context budget]";

// Maps a retrieval tool to the sectionName written into its block; a tool not listed gets
// "context".
struct RetrieveToolRow {
  std::string_view tool;
  std::string_view section_name;
};

constexpr std::array<RetrieveToolRow, 7> kRetrieveToolRows{{
    {"attach_glossary", "glossary"},
    {"attach_chapters", "chapter_context"},
    {"search_world_lore", "world_lore_search"},
    {"attach_style_bible", "style_bible"},
    {"attach_compact_memory", "memory"},
    {"attach_world_bible_summary", "world_bible"},
    {"attach_world_entities_for_chapters", "world_entities_compile"},
}};

// Codes that ask for each repropose retrieval rule.
constexpr std::array<std::string_view, 2> kWorldTermCodes{"H_REV_PROTECTED_TERM_MISSING", "H_OUT_WORLD_TARGET_MISSING"};
// Any code starting with kStyleCodePrefix also asks for the style bible.
constexpr std::array<std::string_view, 3> kStyleCodes{"STYLE_BIBLE_RECHECK", "H_OUT_ENGLISH_RATIO_HIGH",
                                                      "H_PRMT_STYLE_BIBLE_PARSE_SKIP"};
constexpr std::string_view kStyleCodePrefix = "H_OUT_STYLE";
// Only an exact match re-reads the world bible summary on a repropose pass.
constexpr std::string_view kWorldBibleParseCode = "H_PRMT_WORLD_BIBLE_PARSE_SKIP";
// H_REV_PROTECTED_TERM_MISSING is also in kWorldTermCodes, so that one code triggers both the
// world-term reads and the chapter read.
constexpr std::array<std::string_view, 6> kParagraphCodes{
    "H_OUT_PARAGRAPH_DRIFT",       "H_OUT_PARAGRAPH_SHORTFALL",    "H_REV_PARAGRAPH_SHORTFALL",
    "H_REV_PARAGRAPH_DRIFT_DRAFT", "H_REV_PARAGRAPH_DRIFT_SOURCE", "H_REV_PROTECTED_TERM_MISSING"};

// Answers an empty view when the key is missing or not a string; the view points into `value`,
// which must outlive it.
std::string_view retrieve_string_member(const Json& value, std::string_view key) {
  const Json* member = core::find_key(value, key);
  return member && member->is_string() ? std::string_view(member->get_ref<const std::string&>()) : std::string_view();
}

// Context-consult plans add the style bible on revise and read chapters with both source and
// translation.
bool retrieve_plan_is_context_consult(const ProductionGraphState& state) {
  return state.entry_surface == ProductionEntrySurface::assistant &&
         state.revise_origin == ProductionReviseOrigin::context_consult;
}

// True when any code exactly equals one of the names.
bool retrieve_any_code_in(const std::vector<std::string>& codes, std::span<const std::string_view> names) {
  for (const std::string& code : codes) {
    if (core::is_one_of(code, names)) return true;
  }
  return false;
}

Json retrieve_chapter_ids_json(const std::vector<std::string>& ids) { return Json(ids); }

// --- tools -----------------------------------------------------------------------------------

std::string retrieve_glossary_text(const Json& terms) {
  // A terms document that is not an array gives empty text, and build_retrieved_context_block then
  // drops the block.
  if (!terms.is_array()) return {};
  std::vector<std::string> lines;
  const std::size_t count = std::min(terms.size(), kRetrieveGlossaryTerms);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto line = render_glossary_line(terms[i])) lines.push_back(std::move(*line));
  }
  return core::join_texts(lines, "\n");
}

// "translated" gives the translation only and "source" the original only. Any other field, "both"
// included, gives both under Source/Translated labels. A missing title still yields a "## "
// heading.
std::string retrieve_chapter_context_entry(const Json& row, std::string_view field) {
  const std::string_view title = core::trim_white_space(retrieve_string_member(row, "title"));
  const std::string_view original = retrieve_string_member(row, "original");
  const std::string_view translated = retrieve_string_member(row, "translated");
  std::string body;
  if (field == "translated") {
    body = translated;
  } else if (field == "source") {
    body = original;
  } else {
    body = "Source:\n" + std::string(core::trim_white_space(original)) + "\n\nTranslated:\n" +
           std::string(core::trim_white_space(translated));
  }
  return "## " + std::string(title) + "\n" + std::string(core::trim_white_space(body));
}

core::Result<std::string> retrieve_attach_chapters_text(std::string_view project_path, const Json& args) {
  std::vector<std::string> ids;
  if (const Json* listed = core::find_key(args, "chapterIds"); listed && listed->is_array()) {
    for (const Json& id : *listed) {
      // Non-string and blank ids are dropped and the rest trimmed; rows are later matched against
      // these trimmed ids.
      if (id.is_string() && !core::is_blank(id.get_ref<const std::string&>())) {
        ids.emplace_back(core::trim_white_space(id.get_ref<const std::string&>()));
      }
    }
  }
  const Json* field_member = core::find_key(args, "field");
  const std::string field =
      field_member && field_member->is_string() ? field_member->get<std::string>() : std::string("both");
  // With no ids every chapter is loaded, and since `wanted` is then empty, every row is rendered.
  auto rows = ids.empty() ? project_host::load_project_chapters(project_path)
                          : project_host::load_chapter_rows_by_ids(project_path, ids);
  if (!rows) return core::fail(rows.error());
  // A store answer that is not an array yields empty text rather than an error.
  if (!rows->is_array()) return std::string();
  const std::set<std::string, std::less<>> wanted(ids.begin(), ids.end());
  std::vector<std::string> entries;
  for (const Json& row : *rows) {
    const Json* id = core::find_key(row, "id");
    // Rows with a missing, non-string or unrequested id are skipped, so rows returned by the id
    // lookup are still filtered.
    if (!wanted.empty() && !(id && id->is_string() && wanted.contains(id->get_ref<const std::string&>()))) continue;
    entries.push_back(retrieve_chapter_context_entry(row, field));
  }
  return core::join_texts(entries, "\n\n");
}

// A read error is passed up unchanged, so it fails the whole read batch.
template <class Render>
core::Result<std::string> retrieve_project_file_text(std::string_view project_path, std::string_view file,
                                                     Render render) {
  auto document = project_host::read_project_json_file(project_path, file);
  if (!document) return core::fail(document.error());
  return std::string(render(*document));
}

// Blocks without a readable charCount count as 0.
std::uint64_t retrieve_sum_block_chars(const std::vector<Json>& blocks) {
  std::uint64_t total = 0;
  for (const Json& block : blocks) total += json_count_member(block, "charCount");
  return total;
}

// Step 3 of the node: plan, read, merge (repropose pass) or replace, compact.
// Answers the plan size and the characters read; on error the state is left
// as it was.
struct RetrieveHostOutcome {
  // Number of planned calls, including those whose text came back blank and produced no block.
  std::size_t tools = 0;
  // Summed before merging and compaction, so it reports what was read, not what the state keeps.
  std::uint64_t chars = 0;
};

core::Result<RetrieveHostOutcome> run_retrieve_host_reads(ProductionGraphState& state, std::string_view project_path,
                                                          std::uint8_t pass) {
  const std::vector<ProductionRetrievalCall> plan = plan_retrieval_tools(state, pass);
  auto blocks = run_retrieve_reads_bounded(project_path, plan, pass);
  if (!blocks) return core::fail(blocks.error());
  // Counted before the blocks are moved into `next`, which empties them on pass 0.
  const RetrieveHostOutcome done{plan.size(), retrieve_sum_block_chars(*blocks)};
  // Pass 0 replaces the blocks outright; a repropose pass keeps earlier blocks whose pass, tool
  // and section differ from the new ones.
  std::vector<Json> next =
      pass == 0 ? std::move(*blocks) : merge_retrieved_context_blocks(state.retrieved_context_blocks, *blocks);
  state.retrieved_context_blocks = compact_retrieved_context_blocks(
      next, state.production_loop.probed_context_window_tokens, read_compact_production_compile_setting(state));
  return done;
}

void complete_retrieve_context(ProductionGraphState& state, const std::string& detail) {
  record_production_node_milestone(state, ProductionNodeId::retrieve_context, ProductionTraceMilestoneStatus::completed,
                                   detail);
}

}  // namespace

// A member that json_as_u64 cannot read counts as 0.
std::uint64_t json_count_member(const Json& value, std::string_view key) {
  return json_as_u64(value, key).value_or(0);
}

Json retrieval_call_to_json(const ProductionRetrievalCall& call) {
  return Json{{"tool", call.tool}, {"args", call.args}};
}

// Any production feedback makes this the repropose pass 1; otherwise 0.
std::uint8_t production_retrieve_pass(const ProductionGraphState& state) { return state.production_feedback ? 1 : 0; }

// Host mode is the default whenever run options, the pass's own setting or the repropose options
// are absent.
ProductionRetrieveMode production_retrieve_mode(const ProductionGraphState& state, std::uint8_t pass) {
  const auto& options = state.production_loop_run_options;
  if (!options) return ProductionRetrieveMode::host;
  if (pass == 0) return options->pre_retrieve.value_or(ProductionRetrieveMode::host);
  if (!options->repropose) return ProductionRetrieveMode::host;
  return options->repropose->post_feedback_retrieve.value_or(ProductionRetrieveMode::host);
}

// Combines the goal's scope chapter ids and the draft's target chapter ids through
// merge_unique_nonempty_strings.
std::vector<std::string> unique_nonempty_strings(const ProductionGraphState& state) {
  return merge_unique_nonempty_strings(state.goal.scope_chapter_ids, state.draft.target_chapter_ids);
}

// Only harness signals that carry a code count; warnings_only keeps just Warning severity. Codes
// are trimmed, blank ones dropped, and duplicates kept.
std::vector<std::string> harness_issue_codes(const ProductionGraphState& state, bool warnings_only) {
  std::vector<std::string> codes;
  for (const ProductionQualitySignal& signal : state.quality_signals) {
    if (signal.source != "harness" || !signal.code) continue;
    if (warnings_only && signal.severity != ProductionQualityState::Warning) continue;
    const std::string_view code = core::trim_white_space(*signal.code);
    if (!code.empty()) codes.emplace_back(code);
  }
  return codes;
}

// Example: a translate task with chapter ids plans glossary, world bible summary and compact
// memory for those ids. A revise from context consult adds the style bible and chapters with field
// "both".
std::vector<ProductionRetrievalCall> plan_retrieval_tools(const ProductionGraphState& state, std::uint8_t pass) {
  if (pass != 0) return plan_retrieval_from_harness_issues(state);
  const std::vector<std::string> ids = unique_nonempty_strings(state);
  const bool consult = retrieve_plan_is_context_consult(state);
  std::vector<ProductionRetrievalCall> calls;
  calls.push_back({"attach_glossary", Json::object()});
  calls.push_back({"attach_world_bible_summary", Json::object()});
  if (state.task == ProductionTask::revise && consult) calls.push_back({"attach_style_bible", Json::object()});
  if (!ids.empty()) {
    calls.push_back({"attach_compact_memory", Json{{"chapterIds", retrieve_chapter_ids_json(ids)}}});
    if (state.task == ProductionTask::revise) {
      // Chapter reads on pass 0 happen only for revise tasks; a non-consult revise reads the
      // translation alone.
      calls.push_back({"attach_chapters", Json{{"chapterIds", retrieve_chapter_ids_json(ids)},
                                               {"field", consult ? "both" : "translated"}}});
    }
  }
  return dedupe_retrieval_calls(std::move(calls));
}

// Issue codes of every severity count here. No code that matches gives an empty plan, which makes
// the node gate-skip the repropose pass.
std::vector<ProductionRetrievalCall> plan_retrieval_from_harness_issues(const ProductionGraphState& state) {
  const std::vector<std::string> codes = harness_issue_codes(state, false);
  const std::vector<std::string> ids = unique_nonempty_strings(state);
  std::vector<ProductionRetrievalCall> calls;
  // Example: H_REV_PROTECTED_TERM_MISSING with ids ["c1"] plans world entities for c1, a lore
  // search and attach_chapters "both"; with no ids, only the lore search remains.
  if (retrieve_any_code_in(codes, kWorldTermCodes)) {
    if (!ids.empty())
      calls.push_back({"attach_world_entities_for_chapters", Json{{"chapterIds", retrieve_chapter_ids_json(ids)}}});
    calls.push_back({"search_world_lore", Json{{"query", "protected terms"}}});
  }
  bool style = retrieve_any_code_in(codes, kStyleCodes);
  for (const std::string& code : codes) style = style || code.starts_with(kStyleCodePrefix);
  if (style) calls.push_back({"attach_style_bible", Json::object()});
  if (std::find(codes.begin(), codes.end(), kWorldBibleParseCode) != codes.end()) {
    calls.push_back({"attach_world_bible_summary", Json::object()});
  }
  if (retrieve_any_code_in(codes, kParagraphCodes) && !ids.empty()) {
    calls.push_back({"attach_chapters", Json{{"chapterIds", retrieve_chapter_ids_json(ids)}, {"field", "both"}}});
  }
  return dedupe_retrieval_calls(std::move(calls));
}

std::vector<ProductionRetrievalCall> dedupe_retrieval_calls(std::vector<ProductionRetrievalCall> calls) {
  // The canonical text of the args (members in key order, compact) is all
  // the key needs: two calls are repeats exactly when tool and args agree.
  std::set<std::string, std::less<>> seen;
  std::vector<ProductionRetrievalCall> kept;
  for (ProductionRetrievalCall& call : calls) {
    // The key is "tool:" plus the compact args text; the first occurrence wins and the input order
    // is kept.
    if (seen.insert(call.tool + ":" + core::to_compact_json(call.args)).second) kept.push_back(std::move(call));
  }
  return kept;
}

// A blank sourceTerm falls back to original and a blank targetTerm to translated. Example:
// {"original":" A ","targetTerm":"B"} renders "- A => B"; one empty side still renders, as "- A =>
// ".
std::optional<std::string> render_glossary_line(const Json& term) {
  std::string_view left = retrieve_string_member(term, "sourceTerm");
  if (core::is_blank(left)) left = retrieve_string_member(term, "original");
  std::string_view right = retrieve_string_member(term, "targetTerm");
  if (core::is_blank(right)) right = retrieve_string_member(term, "translated");
  left = core::trim_white_space(left);
  right = core::trim_white_space(right);
  if (left.empty() && right.empty()) return std::nullopt;
  return "- " + std::string(left) + " => " + std::string(right);
}

core::Result<std::string> execute_retrieval_tool(std::string_view project_path, std::string_view tool,
                                                 const Json& args) {
  // Reads terms.json and renders at most 80 glossary lines.
  if (tool == "attach_glossary") return retrieve_project_file_text(project_path, "terms.json", retrieve_glossary_text);
  if (tool == "attach_chapters") return retrieve_attach_chapters_text(project_path, args);
  if (tool == "attach_style_bible") {
    // The rules name the project's languages; an unreadable project.json
    // leaves them unnamed rather than failing the retrieval.
    auto project = project_host::read_project_json_file(project_path, "project.json");
    const project_read_tools::ProjectLanguages languages =
        project ? project_read_tools::project_languages(*project) : project_read_tools::ProjectLanguages{};
    return retrieve_project_file_text(project_path, "style-bible.json", [&languages](const Json& style_bible) {
      return project_read_tools::render_style_bible_sections(style_bible, languages);
    });
  }
  if (tool == "attach_compact_memory") {
    return retrieve_project_file_text(project_path, "summaries.json", project_read_tools::render_compact_memory);
  }
  // All three tools render the same world-bible.json through the same renderer, and their args are
  // not passed on, so a lore query does not narrow the text.
  if (tool == "attach_world_bible_summary" || tool == "search_world_lore" ||
      tool == "attach_world_entities_for_chapters") {
    return retrieve_project_file_text(project_path, "world-bible.json", project_read_tools::render_world_prompt_memory);
  }
  // An unknown tool reads nothing and gives empty text, so it produces no block.
  return std::string();
}

// Linear search of the seven rows.
std::string_view retrieval_section_name(std::string_view tool) {
  for (const RetrieveToolRow& row : kRetrieveToolRows) {
    if (row.tool == tool) return row.section_name;
  }
  return "context";
}

core::Result<std::optional<Json>> build_retrieved_context_block(std::string_view project_path,
                                                                const ProductionRetrievalCall& call,
                                                                std::uint8_t pass) {
  auto text = execute_retrieval_tool(project_path, call.tool, call.args);
  if (!text) return core::fail(text.error());
  const std::string_view trimmed = core::trim_white_space(*text);
  // Blank text is no block rather than an error, so empty files simply add nothing.
  if (trimmed.empty()) return std::optional<Json>();
  // charCount counts code points of the trimmed text; pass is part of the merge key in
  // merge_retrieved_context_blocks.
  return std::optional<Json>(Json{{"tool", call.tool},
                                  {"sectionName", retrieval_section_name(call.tool)},
                                  {"text", trimmed},
                                  {"charCount", core::code_point_count(trimmed)},
                                  {"pass", pass}});
}

core::Result<std::vector<Json>> run_retrieve_reads_bounded_with(const std::vector<ProductionRetrievalCall>& calls,
                                                                const RetrieveReadBody& body) {
  // Runs the body on at most four threads; when the runner answers an error, no blocks are
  // returned at all.
  auto outcomes = runtime::run_bounded_parallel(calls, kRetrieveReadThreads, body);
  if (!outcomes) return core::fail(outcomes.error());
  std::vector<Json> blocks;
  for (std::optional<Json>& outcome : *outcomes) {
    // Calls whose text was blank give no block, so the result can be shorter than the plan.
    if (outcome) blocks.push_back(std::move(*outcome));
  }
  return blocks;
}

core::Result<std::vector<Json>> run_retrieve_reads_bounded(std::string_view project_path,
                                                           const std::vector<ProductionRetrievalCall>& calls,
                                                           std::uint8_t pass) {
  // The lambda captures the path view and the pass by value; the path's string must stay alive
  // until the batch returns.
  return run_retrieve_reads_bounded_with(calls, [project_path, pass](const ProductionRetrievalCall& call) {
    return build_retrieved_context_block(project_path, call, pass);
  });
}

// Later blocks replace earlier ones with the same pass:tool:sectionName key, so added blocks win
// over existing ones. The result follows the map's key order, not insertion order:
// "0:attach_glossary:glossary" sorts before "1:attach_style_bible:style_bible".
std::vector<Json> merge_retrieved_context_blocks(const std::vector<Json>& existing, const std::vector<Json>& added) {
  std::map<std::string, Json> by_key;
  auto put = [&by_key](const Json& block) {
    std::string key = std::to_string(json_count_member(block, "pass")) + ":" +
                      std::string(retrieve_string_member(block, "tool")) + ":" +
                      std::string(retrieve_string_member(block, "sectionName"));
    by_key.insert_or_assign(std::move(key), block);
  };
  for (const Json& block : existing) put(block);
  for (const Json& block : added) put(block);
  std::vector<Json> merged;
  merged.reserve(by_key.size());
  for (auto& [key, block] : by_key) merged.push_back(std::move(block));
  return merged;
}

// Without an act request there is no setting, and compaction falls back to the small-window rule.
std::optional<std::string> read_compact_production_compile_setting(const ProductionGraphState& state) {
  if (!state.production_act_request) return std::nullopt;
  return read_compact_production_compile_setting(state.production_act_request->request);
}

std::vector<Json> compact_retrieved_context_blocks(const std::vector<Json>& blocks, std::optional<std::uint32_t> window,
                                                   const std::optional<std::string>& setting) {
  // A probed window of 0 means the probe learned nothing: "on" compacts only
  // against a window that is known, or every block would be dropped.
  bool compact = false;
  // "on" compacts any positive known window and "off" never compacts. Any other value, or none,
  // compacts only windows of 1 to 8192 tokens.
  if (setting == "on") {
    compact = window && *window > 0;
  } else if (setting != "off") {
    compact = window && *window >= 1 && *window <= kSmallContextWindowTokens;
  }
  if (!compact) return blocks;

  // Example: a 4096-token window gives 3072 code points; 8192 gives 6144; 20000 under "on" gives
  // 15000, capped to 8000.
  const std::uint64_t budget =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(*window) * 3 / 4, kContextBudgetCharsCap);
  std::uint64_t used = 0;
  std::vector<Json> kept;
  for (const Json& block : blocks) {
    const std::string_view text = core::trim_white_space(retrieve_string_member(block, "text"));
    // Blank blocks are dropped while compacting, even when budget remains.
    if (text.empty()) continue;
    const std::uint64_t chars = core::code_point_count(text);
    // A block that fits is kept with trimmed text and a recounted charCount.
    if (used + chars <= budget) {
      Json copy = block;
      copy["text"] = text;
      copy["charCount"] = chars;
      kept.push_back(std::move(copy));
      used += chars;
      continue;
    }
    // Example: budget 3072 with 3000 used and a 500-point block keeps a 72-point prefix plus the
    // marker. The loop then stops, so later blocks are dropped however small they are, and also
    // when the budget was met exactly.
    if (used < budget) {
      // The text starts with no white space, so trimming both ends of the
      // prefix only removes its trailing white space.
      const std::string_view cut =
          core::trim_white_space(core::prefix_code_points(text, static_cast<std::size_t>(budget - used)));
      Json copy = block;
      copy["text"] = std::string(cut) + std::string(kContextBudgetMarker);
      copy["charCount"] = core::code_point_count(cut);
      kept.push_back(std::move(copy));
    }
    break;
  }
  return kept;
}

core::Result<void> run_retrieve_context_node(ProductionGraphState& state) {
  // The started milestone is recorded first, so a failing read leaves it without a completed one.
  record_production_node_milestone(state, ProductionNodeId::retrieve_context, ProductionTraceMilestoneStatus::started);
  const std::uint8_t pass = production_retrieve_pass(state);
  const std::optional<std::string> project_path = production_state_project_path(state);
  const ProductionRetrieveMode mode = production_retrieve_mode(state, pass);
  const std::string pass_text = std::to_string(pass);

  // The node skips when there is no project path, the mode is none, a first translate pass has no
  // anchor ids, or a repropose pass plans nothing from its harness codes.
  const bool skip = !project_path || mode == ProductionRetrieveMode::none ||
                    (pass == 0 && state.task == ProductionTask::translate && state.goal.anchor_ids.empty()) ||
                    (pass != 0 && plan_retrieval_from_harness_issues(state).empty());
  if (skip) {
    // Only a skipped first pass clears the blocks; a skipped repropose pass keeps what pass 0
    // gathered.
    if (pass == 0) state.retrieved_context_blocks.clear();
    complete_retrieve_context(state, "gate-skipped");
    return {};
  }

  if (mode == ProductionRetrieveMode::host) {
    auto done = run_retrieve_host_reads(state, *project_path, pass);
    // On a read error the blocks and the pending flags are left as they were.
    if (!done) return core::fail(done.error());
    // Host mode finishes retrieval here, so any pending agent request and its flags are cleared.
    state.pending_production_retrieve_provider.reset();
    state.pending_retrieve = false;
    state.production_loop.pending_retrieve_continuation.reset();
    complete_retrieve_context(state, "mode=host pass=" + pass_text + " tools=" + std::to_string(done->tools) +
                                         " blocks=" + std::to_string(state.retrieved_context_blocks.size()) +
                                         " chars=" + std::to_string(done->chars));
    return {};
  }

  // Agent mode. A first translate pass reached the agent through its anchor
  // ids alone; every other pass pre-retrieves on the host first.
  const bool pre_retrieve = !(pass == 0 && state.task == ProductionTask::translate);
  if (pre_retrieve) {
    auto done = run_retrieve_host_reads(state, *project_path, pass);
    // A failed pre-retrieve returns before any pending request is stored.
    if (!done) return core::fail(done.error());
  }
  state.pending_production_retrieve_provider = build_pending_retrieve_provider_state(state, pass);
  state.pending_retrieve = true;
  // Both flags go up together with the stored request, marking that a retrieve provider round must
  // follow.
  state.production_loop.pending_retrieve_continuation = true;
  std::string detail = "mode=agent pass=" + pass_text + " await-retrieve-provider";
  if (pre_retrieve) detail += " hostBlocks=" + std::to_string(state.retrieved_context_blocks.size());
  complete_retrieve_context(state, detail);
  return {};
}

// The node body ignores the database and its input JSON. The finalizer turns the repropose flag
// into pass 1, or 0 when it is false.
void install_retrieval_node_bodies() {
  set_production_node_body(
      ProductionNodeId::retrieve_context,
      [](db::AppDb&, ProductionGraphState& state, const Json&) { return run_retrieve_context_node(state); });
  set_retrieve_agent_round_finalizer([](ProductionGraphState& state, const Json& answer, bool repropose_pass) {
    return finalize_production_retrieve_agent_round(state, answer, repropose_pass ? 1 : 0);
  });
}

}  // namespace talmosk::production_graph
