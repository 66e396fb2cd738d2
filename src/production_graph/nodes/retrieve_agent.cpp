/*
 * Runs the agent mode of retrieve_context, in which a model calls read tools across provider
 * rounds. build_pending_retrieve_provider_state seeds state.pending_production_retrieve_provider
 * with a continuation holding system and user messages and an empty tool envelope. For each reply,
 * run_retrieve_agent_loop takes the unanswered native calls to the seven allowed read tools, runs
 * them on a project snapshot, and adds their results to the envelope and the execution list. It
 * then either finishes (no calls, budget, fake provider) or answers a new pending continuation.
 * finalize_production_retrieve_agent_round folds the resulting blocks into the state and sets the
 * pending-retrieve flags for another round.
 */
#include "production_graph/nodes/retrieve_agent.hpp"

#include <array>
#include <utility>

#include "consult_graph/engine.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "production_graph/nodes/retrieve_context_node.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_read_tools/read_batches.hpp"
#include "provider/wire/context_entries.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;

// The only tools the agent may run; is_production_retrieve_tool and keep_retrieve_agent_tools
// filter by this list.
constexpr std::array<std::string_view, 7> kProductionRetrieveTools{
    "read_chapter",       "search_corpus",       "read_style_section", "read_world_summary",
    "read_world_entries", "read_glossary_slice", "read_memory_summary"};
// Harness feedback lines past this count are left out of the system message.
constexpr std::size_t kRetrieveAgentFeedbackLines = 8;

// std::to_string promotes the byte to an integer, so pass 1 prints as "1" and not as a control
// character.
std::string agent_pass_text(std::uint8_t pass) { return std::to_string(pass); }

std::string agent_run_id(const ProductionGraphState& state, std::uint8_t pass) {
  // For example, session "s" and pass 0 give "s:retrieve:0"; used when no run id is stored.
  return state.session_id + ":retrieve:" + agent_pass_text(pass);
}

// What the host retrieval already stored, so the agent does not fetch it again.
std::optional<std::string> retrieve_agent_host_note(const std::vector<Json>& blocks) {
  std::vector<std::string> tools;
  bool preloaded = false;
  for (const Json& block : blocks) {
    const Json* tool = core::find_key(block, "tool");
    if (!tool || !tool->is_string()) continue;
    const std::string& name = tool->get_ref<const std::string&>();
    const std::string_view trimmed = core::trim_white_space(name);
    // Distinct trimmed tool names are kept in first-seen order.
    if (!trimmed.empty() && std::find(tools.begin(), tools.end(), trimmed) == tools.end()) tools.emplace_back(trimmed);
    const bool has_content =
        json_count_member(block, "charCount") > 0 || !core::string_at(block, "text").value_or("").empty();
    // A bible attach block counts as preloaded only when it carries content, meaning charCount
    // above 0 or non-empty text.
    if (has_content && (name == "attach_style_bible" || name == "attach_world_bible_summary")) preloaded = true;
  }
  // Without any named tool block there is no note, and the system message has no host-retrieve
  // line.
  if (tools.empty()) return std::nullopt;
  const std::string advice =
      preloaded ? "Style/World Bible blocks are preloaded — call read tools only for missing row-level evidence "
                  "(corpus search, targeted sections, chapter quotes)."
                : "Do not re-fetch those slices; use agent-only tools for remaining gaps (corpus search, targeted "
                  "style sections).";
  return "Host retrieve already gathered: " + core::join_texts(tools, ", ") + ". " + advice;
}

std::string retrieve_agent_system_message(const ProductionGraphState& state, std::uint8_t pass) {
  const std::vector<std::string> scope = unique_nonempty_strings(state);
  std::vector<std::string> lines{
      "You are a retrieval assistant for chapter production in a literary translation studio.",
      "Call read tools only — do not draft translation text.",
      "Gather Style Bible, world, glossary, memory, and chapter slices needed for the next generate pass.",
      "When enough context is gathered, respond with a short summary and no further tool calls.",
      std::string("Production task: ") + (state.task == ProductionTask::translate ? "translate" : "revise"),
      "Scope chapters: " + (scope.empty() ? std::string("(none)") : core::join_texts(scope, ", ")),
      "Retrieve pass: " + agent_pass_text(pass),
  };
  if (state.goal.aim && !core::is_blank(*state.goal.aim)) {
    lines.push_back("Goal: " + std::string(core::trim_white_space(*state.goal.aim)));
  }
  if (state.production_feedback && !state.production_feedback->harness_feedback.empty()) {
    std::vector<std::string> feedback;
    for (const ProductionFeedbackLine& line : state.production_feedback->harness_feedback) {
      // The check runs before each push, so at most eight lines are kept and the rest are dropped.
      if (feedback.size() == kRetrieveAgentFeedbackLines) break;
      feedback.push_back("- " + line.message);
    }
    lines.push_back("Harness feedback:\n" + core::join_texts(feedback, "\n"));
  }
  if (auto note = retrieve_agent_host_note(state.retrieved_context_blocks)) lines.push_back(std::move(*note));
  // Drops empty lines before they are joined with newlines.
  std::erase_if(lines, [](const std::string& line) { return line.empty(); });
  return core::join_texts(lines, "\n");
}

std::string retrieve_agent_user_message(const ProductionGraphState& state, std::uint8_t pass) {
  // Pass 1 is the post-harness repropose. Any other pass is a design-polish retrieve when the goal
  // has anchors, and a preflight retrieve otherwise.
  if (pass == 1) return "Post-harness repropose retrieve: pull only the slices needed to fix the reported issues.";
  if (!state.goal.anchor_ids.empty()) {
    return "Design polish retrieve: read style and scoped chapter context for anchored revision.";
  }
  return "Preflight retrieve: read glossary, world summary, memory, and chapter draft context before generate.";
}

std::vector<Json> agent_array(const Json& object, std::string_view key) { return core::array_copy_at(object, key); }

// Blocks of every execution of the conversation, for this pass.
std::vector<Json> agent_blocks_of_executions(const std::vector<Json>& executions, std::uint8_t pass) {
  std::vector<Json> blocks;
  for (const Json& execution : executions) {
    // Executions that yield no context block for this pass are skipped.
    if (auto block = provider::execution_to_context_block(execution, pass)) blocks.push_back(std::move(*block));
  }
  return blocks;
}

std::string agent_summary_detail(std::uint8_t pass, std::size_t tools, std::size_t blocks, std::uint64_t chars) {
  // For example, pass 0, 3 tools, 2 blocks and 1500 chars give "mode=agent pass=0 tools=3 blocks=2
  // chars=1500".
  return "mode=agent pass=" + agent_pass_text(pass) + " tools=" + std::to_string(tools) +
         " blocks=" + std::to_string(blocks) + " chars=" + std::to_string(chars);
}

// The calls of the reply the agent may run: native, unanswered, one of the
// seven tools, in reply order.
std::vector<Json> select_retrieve_agent_calls(const Json& provider_output) {
  const Json* envelope = core::find_key(provider_output, "providerToolEnvelope");
  // A reply without a tool envelope offers no calls, which ends the agent loop.
  if (!envelope) return {};
  std::set<std::string> answered;
  const std::vector<Json> results = agent_array(*envelope, "results");
  // Call ids already answered by a result are collected so those calls are not run again.
  consult_graph::collect_tool_result_call_ids(results, answered);
  const std::vector<Json> calls = agent_array(*envelope, "calls");
  std::vector<Json> selected;
  // Each search restarts one past the last match, so the selected calls keep the reply's order.
  for (auto at = next_unanswered_native_call(calls, answered, 0); at;
       at = next_unanswered_native_call(calls, answered, *at + 1)) {
    const Json* name = core::find_key(calls[*at], "name");
    if (name && name->is_string() && is_production_retrieve_tool(name->get_ref<const std::string&>())) {
      selected.push_back(calls[*at]);
    }
  }
  return selected;
}

// The project snapshot the read tools work on. The chapters carry their texts
// and the glossary and summaries are included, so that read_chapter,
// search_corpus, read_glossary_slice and read_memory_summary find what they
// read on every chapter store.
core::Result<project_read_tools::ReadToolsBatchInput> retrieve_agent_batch_input(const ProductionGraphState& state,
                                                                                 const std::string& project_path) {
  // Any failed file read aborts the snapshot with that read's error.
  Json scope{{"projectId", state.project_id}, {"projectPath", project_path}, {"projectType", "translation"}};
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFiles{
      {{"metadata", "project.json"}, {"styleBible", "style-bible.json"}, {"worldBible", "world-bible.json"}}};
  for (const auto& [key, file] : kFiles) {
    auto document = project_host::read_project_json_file(project_path, file);
    if (!document) return core::fail(document.error());
    scope[std::string(key)] = std::move(*document);
  }
  // Chapters are loaded between the bible files and the list files; a load error also aborts.
  auto chapters = project_host::load_project_chapters(project_path);
  if (!chapters) return core::fail(chapters.error());
  constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kListFiles{
      {{"terms", "terms.json"}, {"summaries", "summaries.json"}}};
  for (const auto& [key, file] : kListFiles) {
    auto document = project_host::read_project_json_file(project_path, file);
    if (!document) return core::fail(document.error());
    scope[std::string(key)] = std::move(*document);
  }

  project_read_tools::ReadToolsBatchInput input;
  input.project_path = project_path;
  // The goal's aim serves as the tools' user message; a missing or blank aim gives "production
  // retrieve".
  input.user_message = state.goal.aim && !core::is_blank(*state.goal.aim) ? *state.goal.aim : "production retrieve";
  input.context_chapter_ids = unique_nonempty_strings(state);
  input.scope = std::move(scope);
  input.chapters = project_read_tools::ScopeChapters(std::move(*chapters));
  return input;
}

bool retrieve_agent_uses_fake_provider(const ProductionGraphState& state) {
  if (!state.production_act_request) return false;
  const Json* flag = core::find_key_path(state.production_act_request->request, "/settings/useFakeProvider");
  // Only a JSON true at /settings/useFakeProvider counts; "true" as a string or 1 does not.
  return flag && *flag == Json(true);
}

}  // namespace

bool is_production_retrieve_tool(std::string_view name) { return core::is_one_of(name, kProductionRetrieveTools); }

Json new_retrieve_tool_envelope() {
  // A fresh envelope with no definitions, calls or results, in native transport.
  return Json{{"version", "tal-mosk.tools.v1"},
              {"transportMode", "native"},
              {"definitions", Json::array()},
              {"calls", Json::array()},
              {"results", Json::array()}};
}

Json build_retrieve_agent_continuation(const ProductionGraphState& state, std::uint8_t pass) {
  // A new continuation starts at round 0 with no executions, no tool characters and provider
  // "none".
  Json messages = Json::array();
  messages.push_back(Json{{"role", "system"}, {"content", retrieve_agent_system_message(state, pass)}});
  messages.push_back(Json{{"role", "user"}, {"content", retrieve_agent_user_message(state, pass)}});
  return Json{{"messages", std::move(messages)},
              {"toolExecutions", Json::array()},
              {"totalToolChars", 0},
              {"providerToolEnvelope", new_retrieve_tool_envelope()},
              {"nextRound", 0},
              {"provider", "none"}};
}

Json build_pending_retrieve_provider_state(const ProductionGraphState& state, std::uint8_t pass) {
  // runId is the trace's run id, else the derived agent id; reproposePass is true only for pass 1.
  return Json{{"runId", state.trace.run_id.value_or(agent_run_id(state, pass))},
              {"reproposePass", pass == 1},
              {"nativeHostNode", true},
              {"continuation", build_retrieve_agent_continuation(state, pass)}};
}

std::optional<std::size_t> next_unanswered_native_call(const std::vector<Json>& calls,
                                                       const std::set<std::string>& answered, std::size_t from) {
  // Answers the first index at or after from whose transport is "native" and which has no result
  // yet. It answers none when from is at or past the end.
  for (std::size_t i = from; i < calls.size(); ++i) {
    const Json* transport = core::find_key(calls[i], "transport");
    if (transport && *transport == Json("native") &&
        consult_graph::is_tool_call_unanswered_in_consult(answered, calls[i])) {
      return i;
    }
  }
  return std::nullopt;
}

void keep_retrieve_agent_tools(std::vector<Json>& definitions) {
  // Removes each definition whose name is missing, not a string, or not one of the seven read
  // tools.
  std::erase_if(definitions, [](const Json& definition) {
    const Json* name = core::find_key(definition, "name");
    return !(name && name->is_string() && is_production_retrieve_tool(name->get_ref<const std::string&>()));
  });
}

std::vector<Json> build_agent_read_tool_calls(const std::vector<Json>& calls) {
  std::vector<Json> batch;
  batch.reserve(calls.size());
  for (const Json& call : calls) {
    const Json* args = core::find_key(call, "args");
    batch.push_back(Json{{"id", core::copy_key(call, "id")},
                         {"name", core::copy_key(call, "name")},
                         {"args", args ? *args : Json::object()}});
  }
  return batch;
}

core::Result<RetrieveAgentRoundOutcome> run_retrieve_agent_loop(const ProductionGraphState& state,
                                                                const Json& provider_output, std::uint8_t pass) {
  // The loop needs the pending provider state that build_pending_retrieve_provider_state or an
  // earlier round stored.
  if (!state.pending_production_retrieve_provider) {
    return core::fail("production retrieve finalize missing pending provider state");
  }
  const Json& pending = *state.pending_production_retrieve_provider;
  std::string run_id = core::string_at(pending, "runId").value_or("");
  // A missing or empty stored runId is rebuilt from the session and pass.
  if (run_id.empty()) run_id = agent_run_id(state, pass);
  const Json* stored = core::find_key(pending, "continuation");
  // A missing or non-object continuation is replaced by a fresh one, as if this were the first
  // round.
  const Json continuation = stored && stored->is_object() ? *stored : build_retrieve_agent_continuation(state, pass);

  std::vector<Json> executions = agent_array(continuation, "toolExecutions");
  std::uint64_t total_chars = json_count_member(continuation, "totalToolChars");
  const Json* stored_envelope = core::find_key(continuation, "providerToolEnvelope");
  Json envelope = stored_envelope ? *stored_envelope : new_retrieve_tool_envelope();
  // A missing round counts as 0, so the first round is 1.
  const std::uint64_t round =
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(json_count_member(continuation, "nextRound"))) + 1;
  std::string provider = core::string_at(continuation, "provider").value_or("none");
  // A non-blank provider name in the reply replaces the stored one, trimmed.
  if (auto answered_by = core::string_at(provider_output, "provider"); answered_by && !core::is_blank(*answered_by)) {
    provider = core::trim_white_space(*answered_by);
  }

  std::vector<Json> calls = select_retrieve_agent_calls(provider_output);
  // No runnable calls ends the loop. Blocks come from all earlier executions and pending stays
  // empty, so no further round is asked for.
  if (calls.empty()) {
    RetrieveAgentRoundOutcome done;
    done.blocks = agent_blocks_of_executions(executions, pass);
    done.detail = agent_summary_detail(pass, executions.size(), done.blocks.size(), total_chars);
    return done;
  }

  const std::optional<std::string> project_path = production_state_project_path(state);
  // The project path is needed only once tools actually run.
  if (!project_path) return core::fail("production retrieve agent loop missing projectPath");
  auto input = retrieve_agent_batch_input(state, *project_path);
  if (!input) return core::fail(input.error());

  // Calls past the per-round limit are dropped; the same limit is also passed to the tool runner.
  if (calls.size() > kRetrieveAgentCallsPerRound) calls.resize(kRetrieveAgentCallsPerRound);
  const std::vector<project_read_tools::ReadToolExecution> ran = project_read_tools::run_consult_agent_tool_calls(
      build_agent_read_tool_calls(calls), *input, kRetrieveAgentCallsPerRound);

  std::vector<Json> results = agent_array(envelope, "results");
  // Results are paired with calls by position, taking each result's callId from the call it ran.
  for (std::size_t i = 0; i < ran.size() && i < calls.size(); ++i) {
    results.push_back(Json{{"callId", core::string_at(calls[i], "id").value_or("")},
                           {"name", ran[i].name},
                           {"ok", ran[i].ok},
                           {"content", ran[i].text}});
  }
  // The results are written back only when the envelope is an object.
  if (envelope.is_object()) envelope["results"] = std::move(results);
  for (const project_read_tools::ReadToolExecution& execution : ran) {
    executions.push_back(Json(project_read_tools::serialize_read_tool_execution(execution)));
    // Every execution of this round is appended, and its character count is added to the running
    // total.
    total_chars += execution.char_count;
  }

  RetrieveAgentRoundOutcome outcome;
  outcome.blocks = agent_blocks_of_executions(executions, pass);
  // After the last continuing round, or once the characters exceed the budget, the loop stops with
  // " finish=budget" and leaves pending empty.
  if (round > kRetrieveAgentLastContinuingRound || total_chars > kRetrieveAgentCharBudget) {
    outcome.detail =
        agent_summary_detail(pass, executions.size(), outcome.blocks.size(), total_chars) + " finish=budget";
    return outcome;
  }
  // With the fake provider the loop stops after one tool round.
  if (retrieve_agent_uses_fake_provider(state)) {
    outcome.detail = agent_summary_detail(pass, executions.size(), outcome.blocks.size(), total_chars);
    return outcome;
  }
  // Counted before executions is moved into the next continuation.
  const std::size_t execution_count = executions.size();
  const Json* messages = core::find_key(continuation, "messages");
  // The stored round becomes nextRound, so the following call works on round + 1. Messages,
  // egressManifest and supervisorTrace carry over.
  Json next{{"messages", messages && messages->is_array() ? *messages : Json::array()},
            {"toolExecutions", std::move(executions)},
            {"totalToolChars", total_chars},
            {"providerToolEnvelope", std::move(envelope)},
            {"nextRound", round},
            {"provider", provider},
            {"egressManifest", core::copy_key(continuation, "egressManifest")},
            {"supervisorTrace", core::copy_key(continuation, "supervisorTrace")}};
  // This filled pending continuation is what the finalizer stores for the next provider round.
  outcome.pending = Json{
      {"runId", run_id}, {"reproposePass", pass == 1}, {"nativeHostNode", true}, {"continuation", std::move(next)}};
  outcome.detail = "mode=agent pass=" + agent_pass_text(pass) +
                   " await-retrieve-provider tools=" + std::to_string(execution_count) +
                   " chars=" + std::to_string(total_chars);
  return outcome;
}

core::Result<bool> finalize_production_retrieve_agent_round(ProductionGraphState& state, const Json& provider_output,
                                                            std::uint8_t pass) {
  // The started milestone is recorded before the loop runs, so a loop error leaves no completed
  // milestone.
  record_production_node_milestone(state, ProductionNodeId::retrieve_context, ProductionTraceMilestoneStatus::started);
  auto outcome = run_retrieve_agent_loop(state, provider_output, pass);
  if (!outcome) return core::fail(outcome.error());

  std::vector<Json> blocks;
  if (!outcome->blocks.empty()) {
    // Pass 0 replaces the stored blocks with this round's. Later passes merge the new blocks into
    // the stored ones.
    blocks = pass == 0 ? std::move(outcome->blocks)
                       : merge_retrieved_context_blocks(state.retrieved_context_blocks, outcome->blocks);
  } else if (pass != 0) {
    // A later pass with no new blocks keeps the stored blocks, which are compacted again below.
    blocks = state.retrieved_context_blocks;
  }
  if (!blocks.empty()) {
    state.retrieved_context_blocks = compact_retrieved_context_blocks(
        blocks, state.production_loop.probed_context_window_tokens, read_compact_production_compile_setting(state));
  } else if (pass == 0) {
    state.retrieved_context_blocks.clear();
  }

  // Read before pending is moved out of the outcome.
  const bool another = outcome->another_round();
  state.pending_production_retrieve_provider = std::move(outcome->pending);
  state.pending_retrieve = another;
  if (another) {
    // The continuation flag is set to true or removed, never stored as false;
    // derive_pending_chapter_proposal_save refuses to save while it is true.
    state.production_loop.pending_retrieve_continuation = true;
  } else {
    state.production_loop.pending_retrieve_continuation.reset();
  }
  record_production_node_milestone(state, ProductionNodeId::retrieve_context, ProductionTraceMilestoneStatus::completed,
                                   outcome->detail);
  return another;
}

}  // namespace talmosk::production_graph
