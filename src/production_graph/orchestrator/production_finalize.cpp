/*
 * Finishes the deferred steps of a production run, either when a provider answer arrives or when a
 * stored session is resumed. Each entry point loads the stored session and checks that it waits
 * for the expected call. When the caller passes a document identical to the stored one, the stored
 * text is not parsed again. The entry point then applies the answer: an act answer is merged into
 * the baseline draft through its edit scope, and a retrieve answer goes to the installed round
 * finalizer. It writes a checkpoint, and then either answers a deferred stop while a call is still
 * pending, or runs the graph on from the node that follows and persists the result. The retrieve
 * finalizer is process-wide, guarded by a mutex, and must be installed before a retrieve finalize
 * can do anything.
 */
#include "production_graph/orchestrator/production_finalize.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "core/not_available.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "db/design_sessions.hpp"
#include "production_graph/nodes/paragraphs.hpp"
#include "production_graph/nodes/segment_nodes.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "production_graph/orchestrator/production_plans.hpp"
#include "production_graph/orchestrator/production_run.hpp"
#include "production_harness/review.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;

// Paragraphs are separated by exactly two newlines. A run of three leaves a leading newline on the
// following piece.
constexpr std::string_view kParagraphBreak = "\n\n";
constexpr std::string_view kProviderFinalizeLabel = "production-provider-finalize";
constexpr std::string_view kRetrieveFinalizeLabel = "production-retrieve-provider-finalize";

// Holder of the process-wide retrieve finalizer. The mutex guards both the setter and the copy
// taken during a finalize.
struct FinalizeSeams {
  std::mutex mutex;
  RetrieveAgentRoundFinalizer retrieve_finalizer;
};

FinalizeSeams& finalize_seams() {
  static FinalizeSeams seams;
  return seams;
}

// --- scoped edit merge -------------------------------------------------------------------

std::vector<std::string> split_on_paragraph_breaks(std::string_view text) {
  std::vector<std::string> paragraphs;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(kParagraphBreak, from);
    if (at == std::string_view::npos) break;
    paragraphs.emplace_back(text.substr(from, at - from));
    from = at + kParagraphBreak.size();
  }
  // The text after the last break is always added, so the result has at least one element even for
  // empty text. "a\n\nb" gives two pieces, "" gives one empty piece, and "a\n\n" gives "a" and "".
  paragraphs.emplace_back(text.substr(from));
  return paragraphs;
}

// A non-negative JSON integer (no fraction, no exponent).
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// Replaces the scoped part of `baseline` by `translation` (both trimmed).
std::string merge_scoped_edit(std::string_view baseline, const Json& scope, std::string_view translation) {
  std::vector<std::string> paragraphs = split_on_paragraph_breaks(baseline);
  // This cannot underflow, because the split always yields at least one paragraph.
  const std::uint64_t last = paragraphs.size() - 1;
  const auto start_paragraph = json_as_u64(scope, "startParagraphIndex");
  const auto end_paragraph = json_as_u64(scope, "endParagraphIndex");
  const auto start_in = json_as_u64(scope, "startInParagraph");
  const auto end_in = json_as_u64(scope, "endInParagraph");
  // The within-paragraph path needs all four offsets, a single paragraph and a non-empty span.
  // Anything else falls through to replacing whole paragraphs.
  if (start_paragraph && end_paragraph && start_in && end_in && *start_paragraph == *end_paragraph &&
      *start_in < *end_in) {
    // A start paragraph past the end is clamped to the last paragraph rather than refused.
    std::string& paragraph = paragraphs[std::min(*start_paragraph, last)];
    const std::u32string chars = core::to_code_points(paragraph);
    const std::uint64_t width = chars.size();
    const std::uint64_t a = std::min(*start_in, width);
    // Offsets count code points and are clamped to the paragraph width, and the end is never below
    // the start. Example: "Hello world" (11 code points) with span 6 to 11 and translation "there"
    // gives "Hello there"; a span of 6 to 40 gives the same.
    const std::uint64_t b = std::min(width, std::max(*end_in, a));
    paragraph = core::from_code_points(std::u32string_view(chars).substr(0, a)) + std::string(translation) +
                core::from_code_points(std::u32string_view(chars).substr(b));
    return core::join_texts(paragraphs, kParagraphBreak);
  }
  // A missing start means the first paragraph, and a missing end means the start paragraph alone.
  // The end is clamped between the start and the last paragraph. Example: with five paragraphs,
  // start 1 and end 9 give s = 1, e = 4; start 3 and end 1 give e = 3.
  const std::uint64_t s = start_paragraph ? std::min(*start_paragraph, last) : 0;
  const std::uint64_t e = end_paragraph ? std::min(last, std::max(*end_paragraph, s)) : s;
  // The translation may itself hold several paragraphs. They replace the inclusive range s..e in
  // place, so the paragraph count can change.
  const std::vector<std::string> replacement = split_on_paragraph_breaks(translation);
  paragraphs.erase(paragraphs.begin() + static_cast<std::ptrdiff_t>(s),
                   paragraphs.begin() + static_cast<std::ptrdiff_t>(e + 1));
  paragraphs.insert(paragraphs.begin() + static_cast<std::ptrdiff_t>(s), replacement.begin(), replacement.end());
  return core::join_texts(paragraphs, kParagraphBreak);
}

std::optional<Json> edit_scope_of(const ProductionGraphState& state) {
  // When both are set, the loop's scope wins over the feedback's scope.
  if (state.production_loop.edit_scope) return state.production_loop.edit_scope;
  if (state.production_feedback && state.production_feedback->edit_scope) return state.production_feedback->edit_scope;
  return std::nullopt;
}

// The answer's translation merged into the baseline draft, when both and an
// edit scope are there; otherwise the translation as given.
std::string merged_translation(const ProductionGraphState& state, const std::string& translation) {
  const std::string_view trimmed = core::trim_white_space(translation);
  // A blank translation is handed back untrimmed and unmerged.
  if (trimmed.empty()) return translation;
  // The loop's baseline draft takes precedence over the state's own baseline.
  const std::optional<std::string>& baseline = state.production_loop.draft_baseline
                                                   ? state.production_loop.draft_baseline
                                                   : state.production_draft_baseline;
  if (!baseline || core::is_blank(*baseline)) return translation;
  const auto scope = edit_scope_of(state);
  if (!scope) return translation;
  // Both texts go in trimmed, so the baseline's outer white space does not survive in the merged
  // draft.
  return merge_scoped_edit(core::trim_white_space(*baseline), *scope, trimmed);
}

// A low-32-bit copy of a non-negative JSON integer at `pointer`.
std::optional<std::uint32_t> debug_u32(const Json& debug, std::string_view pointer) {
  const Json::json_pointer path{std::string(pointer)};
  if (!debug.is_object() || !debug.contains(path)) return std::nullopt;
  const auto value = non_negative_integer(debug.at(path));
  if (!value) return std::nullopt;
  // Only the low 32 bits survive: 4294967301 (2^32 + 5) becomes 5.
  return static_cast<std::uint32_t>(*value & 0xFFFFFFFFULL);
}

// --- loading a waiting session ----------------------------------------------------------

struct LoadedSession {
  std::string id;
  // The stored document exactly as read. The retrieve finalize reads its repropose flag and
  // compile invalidation from this document.
  Json raw;
  ProductionGraphState state;
};

// `known` as the stored document reads, when the row holds exactly its text:
// the stored text is then not parsed again. None when it holds anything else.
core::Result<std::optional<Json>> stored_document_if_known(db::AppDb& db, const std::string& id, const Json& known) {
  Json document = known;
  // If the caller's document cannot be brought into parsed form, the answer is none and the row is
  // read instead.
  if (!core::make_json_as_parsed(document)) return std::optional<Json>();
  auto same = db::design_session_state_is(db, id, document);
  if (!same) return core::fail(same.error());
  // A mismatch is not an error; none simply sends the caller to read the row.
  return *same ? std::optional<Json>(std::move(document)) : std::nullopt;
}

// The stored session, which must be waiting for `awaited_key` unless that is
// empty. `known`, when given, is the state document the caller last had.
core::Result<LoadedSession> load_waiting_session(db::AppDb& db, std::string_view session_id,
                                                 std::string_view awaited_key, std::string_view awaited_name,
                                                 const Json* known = nullptr) {
  const std::string id(core::trim_white_space(session_id));
  if (id.empty()) return core::fail("sessionId is required.");
  std::optional<Json> stored;
  if (known != nullptr) {
    auto same = stored_document_if_known(db, id, *known);
    if (!same) return core::fail(same.error());
    stored = std::move(*same);
  }
  // The row is read when no known document was given, or when it differs from the stored one. A
  // missing or null state member counts as no session.
  if (!stored) {
    auto row = db::get_design_session_row(db, id);
    if (!row) return core::fail(row.error());
    auto raw = row->find("state");
    if (raw != row->end() && !raw->is_null()) stored = std::move(*raw);
  }
  if (!stored) return core::fail("Design session not found: " + id);
  // The awaited key must be present in the stored document itself. An empty key skips this check,
  // so a session waiting for anything loads.
  if (!awaited_key.empty() && !core::find_key(*stored, awaited_key)) {
    return core::fail("Design session " + id + " is not awaiting " + std::string(awaited_name) + " finalize.");
  }
  // Even a document that awaits the key is refused if it does not parse as production graph state.
  auto state = parse_production_graph_state(*stored);
  if (!state) return core::fail("Design session state is not production graph state.");
  return LoadedSession{id, std::move(*stored), std::move(*state)};
}

// Saves the state first. Only after a successful save is the result built from the state by the
// given function.
core::Result<Json> persist_then(db::AppDb& db, ProductionGraphState& state,
                                core::Result<Json> (*result)(const ProductionGraphState&)) {
  if (auto saved = persist_production_graph_state(db, state); !saved) return core::fail(saved.error());
  return result(state);
}

core::Result<Json> failed_run_result(db::AppDb& db, ProductionGraphState& state, std::string_view fallback) {
  if (auto saved = persist_production_graph_state(db, state); !saved) return core::fail(saved.error());
  // The act's own error text is preferred. The fallback is used when there is no act or the act
  // has no error.
  const std::string error = state.act && state.act->error ? *state.act->error : std::string(fallback);
  return save_production_graph_result(state, false, error);
}

// After a resumed run: a stop result while something waits, else the run result.
core::Result<Json> resumed_run_result(db::AppDb& db, ProductionGraphState& state, ProductionNodeId resume_at) {
  if (auto ran = run_production_graph(db, state, resume_at); !ran) return core::fail(ran.error());
  if (auto saved = persist_production_graph_state(db, state); !saved) return core::fail(saved.error());
  // A pending retrieve call is checked before a pending act call, so when both are set the
  // retrieve stop result is answered.
  if (state.pending_production_retrieve_provider) return save_deferred_retrieve_state(state);
  if (state.pending_production_act_provider) return save_deferred_production_state(state);
  // Any status other than failed counts as success here. A failure without an act error reports
  // the generic message.
  if (state.status != ProductionStatus::failed) return save_production_graph_result(state, true, std::nullopt);
  const std::string error = state.act && state.act->error ? *state.act->error : "Design session failed.";
  return save_production_graph_result(state, false, error);
}

// The run after an act answer was applied and checkpointed: the next slice,
// the merge of the slices, or the review of the chapter.
core::Result<Json> run_on_after_act_answer(db::AppDb& db, ProductionGraphState& state, bool segmented) {
  if (segmented) {
    if (state.status == ProductionStatus::failed) {
      return failed_run_result(db, state, "Design segmented production act finalize failed.");
    }
    const auto& current_plan = state.production_loop.segment_plan;
    // All slices are done when there is no plan or the result count reaches the plan's count.
    // Example: with 3 slices, 2 results resume at act_segment. 3 results go to merge_segments, or
    // straight to harness_review when the act's debug already holds segmentMerge.
    const bool all_done =
        !current_plan || state.production_loop.segment_results.size() >= effective_production_segment_count(*current_plan);
    if (!all_done) return resumed_run_result(db, state, ProductionNodeId::act_segment);
    return resumed_run_result(db, state,
                              production_act_has_segment_merge(state) ? ProductionNodeId::harness_review
                                                                      : ProductionNodeId::merge_segments);
  }
  // On the non-segmented path, a missing or unsuccessful act marks the run failed before the
  // failure is saved.
  if (!state.act || !state.act->ok) {
    state.status = ProductionStatus::failed;
    return failed_run_result(db, state, "Design production act finalize failed.");
  }
  return resumed_run_result(db, state, ProductionNodeId::harness_review);
}

// The node of the checkpoint the state names; none when it names none or
// the checkpoint is gone.
core::Result<std::optional<ProductionNodeId>> active_checkpoint_node(db::AppDb& db, const ProductionGraphState& state) {
  // No active checkpoint, a listing without a checkpoints array, or no matching row all answer
  // none. Only a failed listing returns an error.
  if (!state.active_checkpoint_id) return std::optional<ProductionNodeId>();
  auto listed = db::list_design_session_checkpoints(db, state.session_id);
  if (!listed) return core::fail(listed.error());
  const Json* rows = core::find_key(*listed, "checkpoints");
  if (rows == nullptr || !rows->is_array()) return std::optional<ProductionNodeId>();
  for (const Json& row : *rows) {
    if (core::string_at(row, "checkpointId") != state.active_checkpoint_id) continue;
    const auto node = core::string_at(row, "nodeId");
    // The first row with the active id decides. A row without nodeId gives none.
    return node ? parse_production_node_name(*node) : std::optional<ProductionNodeId>();
  }
  return std::optional<ProductionNodeId>();
}

}  // namespace

ProductionQualityState collect_act_harness_issues(bool ok, std::string_view translation, const Json* report) {
  return production_harness::classify_harness_quality(ok, translation, report);
}

void set_retrieve_agent_round_finalizer(RetrieveAgentRoundFinalizer finalizer) {
  FinalizeSeams& seams = finalize_seams();
  // The finalizer is replaced under the lock, so a concurrent retrieve finalize never copies it
  // mid-assignment.
  const std::lock_guard<std::mutex> lock(seams.mutex);
  seams.retrieve_finalizer = std::move(finalizer);
}

void finalize_production_act_result(ProductionGraphState& state, const Json& answer) {
  record_production_node_milestone(state, ProductionNodeId::act, ProductionTraceMilestoneStatus::started);
  // Without the stored act request the answer is not applied. The run fails and the pending act
  // markers stay set.
  if (!state.production_act_request) {
    state.status = ProductionStatus::failed;
    record_production_node_milestone(state, ProductionNodeId::act, ProductionTraceMilestoneStatus::failed,
                                     "missing-production-act-request");
    return;
  }
  state.pending_production_act_provider.reset();
  state.pending_provider = false;

  const std::optional<std::string> translation = core::string_at(answer, "translation");
  const std::optional<Json> debug = core::find_key(answer, "debug") ? std::optional<Json>(answer.at("debug"))
                                                                    : std::nullopt;
  const std::optional<std::string> error = core::string_at(answer, "error");
  // Success needs ok to be true and the translation to be non-blank. A missing ok counts as false.
  const bool ok = core::bool_at(answer, "ok").value_or(false) && translation && !core::is_blank(*translation);

  std::optional<ProductionQualityState> quality;
  // Quality is graded only for a successful answer. With no debug it is graded from the text
  // alone. With a debug object holding outputHarness at the top level or under revision, that
  // report is used. Any other debug leaves quality unset.
  if (ok) {
    if (!debug) {
      quality = collect_act_harness_issues(true, *translation, nullptr);
    } else if (debug->is_object() &&
               (debug->contains("outputHarness") || debug->contains(Json::json_pointer("/revision/outputHarness")))) {
      quality = collect_act_harness_issues(true, *translation, &*debug);
    }
  }

  ProductionActState act;
  act.ok = ok;
  // Whenever a translation is present it is merged into the baseline, even for a failed answer.
  // The raw error and debug are kept as given.
  act.translation = translation ? std::optional<std::string>(merged_translation(state, *translation)) : std::nullopt;
  act.error = error;
  act.debug = debug;
  act.quality_state = quality;
  state.act = std::move(act);

  const std::string task_word = state.production_act_request->task == ProductionTask::revise ? "revise" : "translate";
  // Success is checked again on the merged text, not on the raw answer.
  const bool succeeded = ok && state.act->translation && !core::is_blank(*state.act->translation);
  if (succeeded) {
    const bool scoped = state.production_feedback && state.production_feedback->edit_scope;
    // The detail reads, for example, "legacy-revise-scoped-merged". The scoped suffix looks only
    // at the feedback's edit scope, not at the loop's.
    record_production_node_milestone(state, ProductionNodeId::act, ProductionTraceMilestoneStatus::completed,
                                     "legacy-" + task_word + (scoped ? "-scoped-merged" : ""));
    return;
  }
  state.status = ProductionStatus::failed;
  record_production_node_milestone(state, ProductionNodeId::act, ProductionTraceMilestoneStatus::failed,
                                   state.act->error ? *state.act->error : "legacy-" + task_word + "-failed");
}

ChapterSegmentActResult read_production_debug_stats(std::uint32_t index, std::string text, bool ok,
                                                    std::uint32_t source_chars, const Json& answer) {
  const Json debug = core::copy_key(answer, "debug");
  ChapterSegmentActResult result;
  result.index = index;
  result.text = std::move(text);
  result.ok = ok;
  result.source_chars = source_chars;
  // Token counts are read as low-32-bit non-negative integers and stay unset when absent or of
  // another kind. The finish reason is taken only when it is a string.
  result.prompt_tokens = debug_u32(debug, "/harness/stats/approximateTokens");
  result.output_tokens = debug_u32(debug, "/providerMetadata/outputTokens");
  const Json::json_pointer reason_path{"/providerMetadata/finishReason"};
  if (debug.is_object() && debug.contains(reason_path) && debug.at(reason_path).is_string()) {
    result.finish_reason = debug.at(reason_path).get<std::string>();
  }
  return result;
}

bool production_act_has_segment_merge(const ProductionGraphState& state) {
  return state.act && state.act->debug && state.act->debug->is_object() && state.act->debug->contains("segmentMerge");
}

void adopt_provider_otel_trace_id(ProductionTraceState& trace, const Json& answer) {
  const Json::json_pointer path{"/debug/providerMetadata/otelTraceId"};
  // Only a non-blank trimmed string replaces the trace id; otherwise the previous id stays.
  if (!answer.is_object() || !answer.contains(path) || !answer.at(path).is_string()) return;
  const std::string_view trimmed = core::trim_white_space(answer.at(path).get_ref<const std::string&>());
  if (!trimmed.empty()) trace.otel_trace_id = std::string(trimmed);
}

core::Result<Json> finalize_production_act_provider(db::AppDb& db, std::string_view session_id, const Json& answer) {
  auto loaded = load_waiting_session(db, session_id, "pendingProductionActProvider", "production act provider");
  if (!loaded) return core::fail(loaded.error());
  ProductionGraphState& state = loaded->state;
  const auto& plan = state.production_loop.segment_plan;
  // A plan of two or more slices routes the answer through the act_segment node, whose context
  // marks it as the deferred provider result. Otherwise the answer is applied as a single act.
  const bool segmented = plan && effective_production_segment_count(*plan) >= 2;
  if (segmented) {
    const Json context{{"context", {{"deferProductionActProvider", true}, {"productionActResult", answer}}}};
    if (auto ran = run_production_graph_node(db, state, ProductionNodeId::act_segment, context); !ran) {
      return core::fail(ran.error());
    }
  } else {
    finalize_production_act_result(state, answer);
  }
  adopt_provider_otel_trace_id(state.trace, answer);
  // The checkpoint is written at the node that applied the answer, after the trace id was adopted.
  // A later resume from this checkpoint therefore continues past the answer.
  const ProductionNodeId checkpoint_node = segmented ? ProductionNodeId::act_segment : ProductionNodeId::act;
  if (auto written = write_production_checkpoint(db, state, checkpoint_node, kProviderFinalizeLabel, false);
      !written) {
    return core::fail(written.error());
  }
  // If applying the answer left another act call pending, the state is saved and the deferred stop
  // is answered, with no graph run.
  if (state.pending_production_act_provider) return persist_then(db, state, save_deferred_production_state);
  return run_on_after_act_answer(db, state, segmented);
}

core::Result<Json> finalize_production_retrieve_provider(db::AppDb& db, std::string_view session_id,
                                                         const Json& answer, const Json* known_state) {
  // Taken before the row is read: the checkpoint's invalidation check needs
  // no second read while nothing has been written since.
  auto read_mark = db::database_write_mark(db);
  if (!read_mark) return core::fail(read_mark.error());
  auto loaded = load_waiting_session(db, session_id, "pendingProductionRetrieveProvider",
                                     "production retrieve provider", known_state);
  if (!loaded) return core::fail(loaded.error());
  const Json::json_pointer flag_path{"/pendingProductionRetrieveProvider/reproposePass"};
  // The repropose flag is read from the raw stored document, and only an exact boolean true
  // counts.
  const bool repropose = loaded->raw.contains(flag_path) && loaded->raw.at(flag_path) == Json(true);
  ProductionGraphState& state = loaded->state;
  // The row was read just now: its stored generation comes from that read.
  apply_compile_graph_invalidation(state, loaded->raw);

  // The finalizer is copied under the lock and called outside it, so a long round never holds the
  // mutex.
  RetrieveAgentRoundFinalizer finalizer;
  {
    FinalizeSeams& seams = finalize_seams();
    const std::lock_guard<std::mutex> lock(seams.mutex);
    finalizer = seams.retrieve_finalizer;
  }
  // Without an installed finalizer the call answers not-available-yet. The session has been loaded
  // by then, but nothing has been written.
  if (!finalizer) return core::not_available_yet("finalize_production_retrieve_agent_round");
  auto another_round = finalizer(state, answer, repropose);
  if (!another_round) return core::fail(another_round.error());
  Json saved_document;
  auto written = write_production_checkpoint(db, state, ProductionNodeId::retrieve_context, kRetrieveFinalizeLabel,
                                             repropose, &saved_document, &*read_mark);
  if (!written) return core::fail(written.error());
  // If another round was requested or a retrieve call is still pending, the call stops with the
  // deferred retrieve result instead of running on.
  if (*another_round || state.pending_production_retrieve_provider) {
    // A checkpoint that saved the state leaves nothing for a second save,
    // and the document it saved is the stop result's state.
    if (*written == ProductionCheckpointOutcome::saved) {
      return save_deferred_retrieve_state(state, std::move(saved_document));
    }
    return persist_then(db, state, save_deferred_retrieve_state);
  }
  // Otherwise the run goes on at gold exemplar retrieval, and the result depends on what that run
  // leaves pending.
  return resumed_run_result(db, state, ProductionNodeId::retrieve_gold_exemplars);
}

core::Result<Json> resume_stored_production_session(db::AppDb& db, std::string_view session_id) {
  // The empty awaited key loads any stored production session, whatever it waits for.
  auto loaded = load_waiting_session(db, session_id, {}, {});
  if (!loaded) return core::fail(loaded.error());
  ProductionGraphState* state = &loaded->state;
  // Ended (its proposal saved, or failed): answered as it stands, nothing runs.
  if (state->status != ProductionStatus::running) return select_production_run_result(*state);
  // Pending calls are answered as deferred stops, retrieve before act, without running anything.
  if (state->pending_production_retrieve_provider) return save_deferred_retrieve_state(*state);
  if (state->pending_production_act_provider) return save_deferred_production_state(*state);
  // Killed between two checkpoints: the run goes on after the last one.
  auto node = active_checkpoint_node(db, *state);
  if (!node) return core::fail(node.error());
  // With no usable checkpoint the run starts again from goal resolution.
  if (!*node) return resumed_run_result(db, *state, ProductionNodeId::resolve_goal);
  // An act checkpoint with no call pending holds a stored answer: the run
  // goes on as right after that answer's finalize.
  if (**node == ProductionNodeId::act || **node == ProductionNodeId::act_segment) {
    return run_on_after_act_answer(db, *state, **node == ProductionNodeId::act_segment);
  }
  // Any other checkpoint node resumes the graph after that node. The state is then persisted
  // before the result is selected.
  if (auto ran = resume_production_graph_after(db, *state, **node); !ran) return core::fail(ran.error());
  if (auto saved = persist_production_graph_state(db, *state); !saved) return core::fail(saved.error());
  return select_production_run_result(*state);
}

// Answers the same result a finished or stopped run would, built from the state alone and without
// saving anything.
core::Result<Json> build_production_session_result(const ProductionGraphState& state) {
  return select_production_run_result(state);
}

}  // namespace talmosk::production_graph
