/*
 * Builds, reads and writes the state of a chapter production session as a JSON document. The
 * reader, parse_production_graph_state, passes each member through small helpers that turn a
 * missing or malformed value into a default, an empty list or absence. derive_state_summaries then
 * recomputes the summary fields from the nested members, and
 * apply_assistant_authorship_to_production_state widens the scope for assistant context-consult
 * revisions. The writer, serialize_production_graph_state, emits every field and leaves out only
 * absent optional members. new_production_graph_state validates a start request and fills the ids,
 * trace, goal and draft before running the same authorship step, and provider keys are stripped
 * from act requests at each of these steps.
 */
#include "production_graph/state/production_state.hpp"

#include <algorithm>
#include <limits>

#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "platform/settings_secrets.hpp"

namespace talmosk::production_graph {
namespace {

// The upper bound for every count the state keeps as uint32: larger integers read as none and
// larger array sizes are clamped to it.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// --- the document reader's value rules -------------------------------------------

std::optional<std::string> state_string_or_absent(const Json& document, std::string_view key) {
  // Keeps a missing value distinct from an empty string, unlike state_string_or_empty below.
  return core::string_at(document, key);
}

std::string state_string_or_empty(const Json& document, std::string_view key) {
  // Used for the three ids the state keeps as plain strings, so a missing id becomes "" rather
  // than failing the read.
  return core::string_at(document, key).value_or("");
}

// A non-negative integer below 2^32, else none.
std::optional<std::uint32_t> state_u32(const Json* value) {
  if (!value) return std::nullopt;
  // Both integer kinds are checked because a non-negative number and a negative one arrive as
  // different JSON number kinds; floats and non-numbers fall through to none. Examples: 7 gives 7,
  // -1 gives none, 4294967296 gives none.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number <= kU32Max) return static_cast<std::uint32_t>(number);
  } else if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number >= 0 && static_cast<std::uint64_t>(number) <= kU32Max) return static_cast<std::uint32_t>(number);
  }
  return std::nullopt;
}

std::uint32_t state_count(const Json& document, std::string_view key) {
  // A missing, negative, non-integer or too large count reads as 0.
  return state_u32(core::find_key(document, key)).value_or(0);
}

// Strings holding a character that is not white space, untrimmed, in order.
std::vector<std::string> state_string_list(const Json* value) {
  std::vector<std::string> list;
  // Elements that are not strings are skipped silently. Example: ["a", " ", 3, "b"] gives ["a",
  // "b"].
  if (!value || !value->is_array()) return list;
  for (const Json& element : *value) {
    if (!element.is_string()) continue;
    const auto& text = element.get_ref<const std::string&>();
    if (!core::is_blank(text)) list.push_back(text);
  }
  return list;
}

std::vector<Json> state_json_list(const Json* value) {
  if (!value || !value->is_array()) return {};
  // The elements are copied as they are, with no filtering by type.
  return value->get<std::vector<Json>>();
}

std::optional<Json> state_raw(const Json& document, std::string_view key) {
  const Json* value = core::find_key(document, key);
  if (!value) return std::nullopt;
  // Any JSON type is accepted, so opaque payloads survive a read and write unchanged.
  return *value;
}

// A nested record read by its record reader; unreadable gives absent.
template <class Record, class Reader>
std::optional<Record> state_record(const Json& document, std::string_view key, Reader read) {
  const Json* value = core::find_key(document, key);
  if (!value) return std::nullopt;
  // A value that is present but unreadable gives absence, the same as a missing key, so one bad
  // nested record never fails the whole document.
  auto record = read(*value);
  if (!record) return std::nullopt;
  return std::move(*record);
}

template <class Record, class Reader>
std::vector<Record> state_record_list(const Json* value, Reader read) {
  std::vector<Record> list;
  if (!value || !value->is_array()) return list;
  for (const Json& element : *value) {
    // Each unreadable element is dropped on its own; the readable ones keep their order.
    if (auto record = read(element)) list.push_back(std::move(*record));
  }
  return list;
}

ProductionTraceState read_trace(const Json* trace) {
  ProductionTraceState out;
  // A missing or non-object trace yields the default trace: no ids, empty lists and zero counters.
  if (!trace || !trace->is_object()) return out;
  out.run_id = core::string_at(*trace, "runId");
  out.otel_trace_id = core::string_at(*trace, "otelTraceId");
  out.node_milestones = state_record_list<ProductionTraceMilestone>(core::find_key(*trace, "nodeMilestones"),
                                                                     parse_production_trace_milestone);
  out.supervisor_trace = state_raw(*trace, "supervisorTrace");
  out.child_trace_links = state_json_list(core::find_key(*trace, "childTraceLinks"));
  // Falls back to default counters, which write_trace then omits, so a document without counters
  // still has none after a round trip.
  out.performance_counters =
      state_record<RunTracePerformanceCounters>(*trace, "performanceCounters", parse_run_trace_performance_counters)
          .value_or(RunTracePerformanceCounters{});
  out.performance = state_raw(*trace, "performance");
  return out;
}

// Only assistant and batch have a default source; any other surface leaves it absent unless a
// saved source exists.
std::optional<std::string> proposal_source_for_surface(ProductionEntrySurface surface) {
  switch (surface) {
    case ProductionEntrySurface::assistant:
      return "Assistant";
    case ProductionEntrySurface::batch:
      return "Batch";
    default:
      return std::nullopt;
  }
}

// The quality state named at `document[record].qualityState`, if any.
std::optional<ProductionQualityState> quality_state_in(const Json& document, std::string_view record) {
  const Json* holder = core::find_key(document, record);
  const Json* quality = holder ? core::find_key(*holder, "qualityState") : nullptr;
  return quality ? production_quality_state_of(*quality) : std::nullopt;
}

// Everything the reader derives instead of reading it back.
void derive_state_summaries(const Json& document, ProductionGraphState& state) {
  // request stays null unless both productionActRequest and its request exist; then the context
  // ids become empty and the brief absent.
  const Json* request = nullptr;
  if (const Json* act_request = core::find_key(document, "productionActRequest")) {
    request = core::find_key(*act_request, "request");
  }
  state.context_chapter_ids = state_string_list(request ? core::find_key(*request, "contextChapterIds") : nullptr);
  state.compare_revision_brief = request ? core::string_at(*request, "compareRevisionBrief") : std::nullopt;

  const Json* save = nullptr;
  if (const Json* act = core::find_key(document, "act")) save = core::find_key(*act, "pendingChapterProposalSave");
  const auto saved_source = save ? core::string_at(*save, "proposalSource") : std::nullopt;
  // A saved proposalSource under act.pendingChapterProposalSave wins over the surface default.
  // Example: a batch session with a saved "Assistant" keeps "Assistant".
  state.proposal_source = saved_source ? saved_source : proposal_source_for_surface(state.entry_surface);

  // Reset first so that a task other than revise never carries an origin, whatever the document
  // said.
  state.revise_origin.reset();
  if (state.task == ProductionTask::revise) {
    const Json* saved_origin = save ? core::find_key(*save, "reviseOrigin") : nullptr;
    const auto origin = saved_origin && saved_origin->is_string()
                            ? parse_production_revise_origin_name(saved_origin->get_ref<const std::string&>())
                            : std::nullopt;
    // Precedence: a valid saved origin name, then the request's contextConsultRevise flag (false
    // when missing), and with no request at all the origin stays absent.
    if (origin) {
      state.revise_origin = origin;
    } else if (request) {
      state.revise_origin = core::bool_at(*request, "contextConsultRevise").value_or(false)
                                ? ProductionReviseOrigin::context_consult
                                : ProductionReviseOrigin::production;
    }
  }

  const Json* loop = core::find_key(document, "productionLoop");
  const Json* loop_target = loop ? core::find_key(*loop, "targetSegment") : nullptr;
  // productionLoop.targetSegment takes precedence over the top-level targetSegment.
  state.target_segment = loop_target ? std::optional<Json>(*loop_target) : state_raw(document, "targetSegment");
  // Only the presence of these keys counts, not whether their contents can be read.
  state.pending_provider = core::find_key(document, "pendingProductionActProvider") != nullptr;
  state.pending_retrieve = core::find_key(document, "pendingProductionRetrieveProvider") != nullptr;
  const Json* plan = loop ? core::find_key(*loop, "segmentPlan") : nullptr;
  state.segment_plan_active = plan != nullptr;
  const Json* results = loop ? core::find_key(*loop, "segmentResults") : nullptr;
  // Counts the array's elements, clamped to kU32Max; a missing or non-array member counts as 0.
  state.segment_results_completed =
      static_cast<std::uint32_t>(std::min<std::size_t>(results && results->is_array() ? results->size() : 0, kU32Max));
  const Json* segments = plan ? core::find_key(*plan, "segments") : nullptr;
  state.segment_count =
      static_cast<std::uint32_t>(std::min<std::size_t>(segments && segments->is_array() ? segments->size() : 0, kU32Max));
  // The harness review's rating takes precedence over the act's; the act's is read only when the
  // review has none.
  state.quality_state = quality_state_in(document, "harnessReview");
  if (!state.quality_state) state.quality_state = quality_state_in(document, "act");
}

// --- the writer's helpers --------------------------------------------------------------

Json write_trace(const ProductionTraceState& trace) {
  // Both lists are always written, even when empty, while the optional members below appear only
  // when set.
  Json out{{"nodeMilestones", Json::array()}, {"childTraceLinks", trace.child_trace_links}};
  for (const auto& milestone : trace.node_milestones) {
    out["nodeMilestones"].push_back(write_production_trace_milestone(milestone));
  }
  put_if_present(out, "runId", trace.run_id);
  put_if_present(out, "otelTraceId", trace.otel_trace_id);
  // Counters equal to the default are left out, which matches the reader's fallback.
  if (trace.performance_counters != RunTracePerformanceCounters{}) {
    out["performanceCounters"] = write_run_trace_performance_counters(trace.performance_counters);
  }
  put_if_present(out, "performance", trace.performance);
  put_if_present(out, "supervisorTrace", trace.supervisor_trace);
  return out;
}

Json write_goal(const ProductionGoal& goal) {
  Json out{{"scopeChapterIds", goal.scope_chapter_ids}, {"anchorIds", goal.anchor_ids}};
  put_if_present(out, "aim", goal.aim);
  return out;
}

Json write_draft(const ProductionDraft& draft) {
  Json out{{"targetChapterIds", draft.target_chapter_ids}};
  put_if_present(out, "baselineProposalId", draft.baseline_proposal_id);
  return out;
}

// Example: "  x " gives "x"; "   " and absence both give none.
std::optional<std::string> trimmed_nonblank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Blank and repeated ids dropped, first occurrence kept.
std::vector<std::string> unique_nonblank(const std::vector<std::string>& ids) {
  // Merging with an empty second list gives the same dedup rules as merge_unique_nonempty_strings.
  return merge_unique_nonempty_strings(ids, {});
}

std::uint32_t clamp_to_u32(std::optional<std::int64_t> value) {
  // Absence and negative values become 0; values above 2^32-1 clamp to kU32Max. Example: -3 gives
  // 0.
  if (!value || *value < 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(*value), kU32Max));
}

}  // namespace

std::vector<std::string> merge_unique_nonempty_strings(const std::vector<std::string>& first,
                                                       const std::vector<std::string>& second) {
  // Each entry is looked up with a linear search, so the cost grows with the square of the list
  // size.
  std::vector<std::string> merged;
  auto take = [&merged](const std::vector<std::string>& list) {
    for (const std::string& text : list) {
      if (core::is_blank(text)) continue;
      // The comparison is exact and untrimmed, so " a" and "a" are both kept.
      if (std::find(merged.begin(), merged.end(), text) != merged.end()) continue;
      merged.push_back(text);
    }
  };
  take(first);
  take(second);
  return merged;
}

// Called at the end of both the reader and new_production_graph_state; a second call changes
// nothing because the merge drops repeats and the targets are filled only when empty.
void apply_assistant_authorship_to_production_state(ProductionGraphState& state) {
  if (state.entry_surface != ProductionEntrySurface::assistant || state.task != ProductionTask::revise ||
      state.revise_origin != ProductionReviseOrigin::context_consult) {
    return;
  }
  state.proposal_source = "Assistant";
  state.goal.scope_chapter_ids = merge_unique_nonempty_strings(state.goal.scope_chapter_ids, state.context_chapter_ids);
  // Targets the caller already set are kept; only an empty list takes the widened scope.
  if (state.draft.target_chapter_ids.empty()) state.draft.target_chapter_ids = state.goal.scope_chapter_ids;
}

std::string production_session_run_id(const Json& state_document) {
  const Json* run_id = core::find_key_path(state_document, "/trace/runId");
  // A runId that is missing, not a string or empty falls back to sessionId, and to "" when that is
  // missing too.
  if (run_id != nullptr && run_id->is_string() && !run_id->get_ref<const std::string&>().empty()) {
    return run_id->get<std::string>();
  }
  return core::string_at(state_document, "sessionId").value_or("");
}

bool auto_repropose_pass_allowed(const ProductionGraphState& state) {
  // A maximum of 0 disables automatic passes. Example: with a maximum of 2 and 2 passes done, no
  // further pass runs.
  if (state.max_auto_repropose == 0 || state.auto_repropose_passes >= state.max_auto_repropose) return false;
  // Any other rating, including none, stops here. After this check the pass must have a smaller
  // enum value than the baseline, or no baseline may exist yet, as for the first pass.
  if (state.quality_state != ProductionQualityState::Warning &&
      state.quality_state != ProductionQualityState::BlockedReviewable) {
    return false;
  }
  // The states are declared best first.
  return !state.repropose_baseline_quality || *state.quality_state < *state.repropose_baseline_quality;
}

std::optional<std::string> production_state_project_path(const ProductionGraphState& state) {
  if (!state.production_act_request) return std::nullopt;
  // Absent when there is no act request, or when projectPath is missing or blank.
  return trimmed_nonblank(core::string_at(state.production_act_request->request, "projectPath"));
}

void strip_act_request_secrets(Json& request) {
  // A request that is not an object, or one without an object settings member, is left unchanged.
  if (!request.is_object()) return;
  auto settings = request.find("settings");
  if (settings == request.end() || !settings->is_object()) return;
  *settings = platform::strip_settings_secrets(std::move(*settings));
}

std::optional<ProductionGraphState> parse_production_graph_state(const Json& document) {
  // Order matters here. The task and surface gates below return none before anything else is read,
  // derive_state_summaries needs task and entry_surface already set, and the authorship step needs
  // the revise origin and context ids it derives.
  ProductionGraphState state;
  const Json* act_request = core::find_key(document, "productionActRequest");
  // When the act request is missing or unreadable, the pending act provider must supply the task
  // instead.
  state.production_act_request = act_request ? read_production_act_request(*act_request) : std::nullopt;
  if (state.production_act_request) {
    state.task = state.production_act_request->task;
    // Strips the keys from the parsed copy, so the state's act request never holds them.
    strip_act_request_secrets(state.production_act_request->request);
  } else {
    const Json* pending = core::find_key(document, "pendingProductionActProvider");
    const auto task = pending ? read_production_task(*pending) : std::nullopt;
    // Example: a document with neither a readable act request nor a pending provider carrying a
    // task is rejected as not a production state.
    if (!task) return std::nullopt;
    state.task = *task;
  }
  const auto surface = core::string_at(document, "entrySurface");
  const auto entry_surface = surface ? parse_production_entry_surface_name(*surface) : std::nullopt;
  // An unrecognised entry surface rejects the whole document, even when every other member is
  // fine.
  if (!entry_surface) return std::nullopt;
  state.entry_surface = *entry_surface;

  state.session_id = state_string_or_empty(document, "sessionId");
  state.thread_id = state_string_or_empty(document, "threadId");
  state.project_id = state_string_or_empty(document, "projectId");
  const auto status = core::string_at(document, "status");
  // A missing or unknown status reads as running.
  state.status = status ? parse_production_status_name(*status).value_or(ProductionStatus::running)
                        : ProductionStatus::running;
  if (const Json* goal = core::find_key(document, "goal")) {
    state.goal.aim = core::string_at(*goal, "aim");
    state.goal.scope_chapter_ids = state_string_list(core::find_key(*goal, "scopeChapterIds"));
    state.goal.anchor_ids = state_string_list(core::find_key(*goal, "anchorIds"));
  }
  if (const Json* draft = core::find_key(document, "draft")) {
    state.draft.baseline_proposal_id = core::string_at(*draft, "baselineProposalId");
    state.draft.target_chapter_ids = state_string_list(core::find_key(*draft, "targetChapterIds"));
  }
  state.iteration = state_count(document, "iteration");
  state.auto_repropose_passes = state_count(document, "autoReproposePasses");
  state.max_auto_repropose = state_count(document, "maxAutoRepropose");
  // A present but unknown rating reads as absent.
  if (const Json* baseline = core::find_key(document, "reproposeBaselineQuality")) {
    state.repropose_baseline_quality = production_quality_state_of(*baseline);
  }
  state.active_checkpoint_id = state_string_or_absent(document, "activeCheckpointId");
  state.quality_signals = state_record_list<ProductionQualitySignal>(core::find_key(document, "qualitySignals"),
                                                                     deserialize_production_quality_signal);
  state.failed_criteria = state_string_list(core::find_key(document, "failedCriteria"));
  state.gsw_picked_ids = state_string_list(core::find_key(document, "gswPickedIds"));
  state.pending_design_gold_sample_strings =
      state_string_list(core::find_key(document, "pendingDesignGoldSampleStrings"));
  state.design_compile = state_record<ProductionDesignCompileSnapshot>(document, "designCompile",
                                                                       parse_production_design_compile_snapshot);
  state.retrieved_context_blocks = state_json_list(core::find_key(document, "retrievedContextBlocks"));
  state.production_loop_run_options = state_record<ProductionLoopRunOptionsState>(
      document, "productionLoopRunOptions", parse_production_loop_run_options);
  // A missing or unreadable loop becomes the default mirror state, and the writer always writes
  // the loop back.
  state.production_loop =
      state_record<ProductionLoopMirrorState>(document, "productionLoop", parse_production_loop_mirror_state)
          .value_or(ProductionLoopMirrorState{});
  state.production_feedback =
      state_record<ProductionFeedbackSnapshot>(document, "productionFeedback", parse_production_feedback_snapshot);
  state.production_draft_baseline = state_string_or_absent(document, "productionDraftBaseline");
  state.style_authority_hash = state_string_or_absent(document, "styleAuthorityHash");
  state.project_metadata_hash = state_string_or_absent(document, "projectMetadataHash");
  state.world_bible_hash = state_string_or_absent(document, "worldBibleHash");
  state.compile_authority_hash = state_string_or_absent(document, "compileAuthorityHash");
  // Unlike state_count, this stays absent when the value is missing or out of range instead of
  // becoming 0.
  state.compile_graph_invalidation_generation = state_u32(core::find_key(document, "compileGraphInvalidationGeneration"));
  state.trace = read_trace(core::find_key(document, "trace"));
  state.proposal_ids = state_string_list(core::find_key(document, "proposalIds"));
  state.interruption =
      state_record<ProductionStudioInterruption>(document, "interruption", parse_production_studio_interruption);
  state.pending_production_act_provider = state_record<PendingProductionProviderState>(
      document, "pendingProductionActProvider", parse_pending_production_provider);
  state.pending_production_retrieve_provider = state_raw(document, "pendingProductionRetrieveProvider");
  state.harness_review =
      state_record<ProductionHarnessReviewState>(document, "harnessReview", parse_production_harness_review);
  state.act = state_record<ProductionActState>(document, "act", parse_production_act_state);
  // Runs after every member has been read, and overwrites any summary value with one recomputed
  // from the nested members.
  derive_state_summaries(document, state);
  apply_assistant_authorship_to_production_state(state);
  // Assigned last; the writer never emits it.
  state.source_document = document;
  return state;
}

Json serialize_production_trace_state(const ProductionTraceState& trace) { return write_trace(trace); }

core::Result<Json> serialize_production_graph_state(const ProductionGraphState& state) {
  // The derived summaries (task, contextChapterIds, the pending and segment flags and counts, and
  // later proposalSource, reviseOrigin and qualityState) are written at the top level, but the
  // reader ignores those keys and recomputes them.
  Json out{
      {"sessionId", state.session_id},
      {"threadId", state.thread_id},
      {"projectId", state.project_id},
      {"status", production_status_name(state.status)},
      {"entrySurface", production_entry_surface_name(state.entry_surface)},
      {"task", production_task_name(state.task)},
      {"contextChapterIds", state.context_chapter_ids},
      {"goal", write_goal(state.goal)},
      {"draft", write_draft(state.draft)},
      {"iteration", state.iteration},
      {"autoReproposePasses", state.auto_repropose_passes},
      {"maxAutoRepropose", state.max_auto_repropose},
      {"qualitySignals", Json::array()},
      {"failedCriteria", state.failed_criteria},
      {"gswPickedIds", state.gsw_picked_ids},
      {"pendingDesignGoldSampleStrings", state.pending_design_gold_sample_strings},
      {"retrievedContextBlocks", state.retrieved_context_blocks},
      {"productionLoop", serialize_production_loop_mirror_state(state.production_loop)},
      {"trace", write_trace(state.trace)},
      {"proposalIds", state.proposal_ids},
      {"pendingProvider", state.pending_provider},
      {"pendingRetrieve", state.pending_retrieve},
      {"segmentPlanActive", state.segment_plan_active},
      {"segmentResultsCompleted", state.segment_results_completed},
      {"segmentCount", state.segment_count},
  };
  // Signals are appended after construction because each one needs its own conversion.
  for (const auto& signal : state.quality_signals) {
    out["qualitySignals"].push_back(write_production_quality_signal(signal));
  }
  put_if_present(out, "proposalSource", state.proposal_source);
  if (state.revise_origin) out["reviseOrigin"] = production_revise_origin_name(*state.revise_origin);
  put_if_present(out, "compareRevisionBrief", state.compare_revision_brief);
  put_if_present(out, "activeCheckpointId", state.active_checkpoint_id);
  if (state.design_compile) out["designCompile"] = write_production_design_compile_snapshot(*state.design_compile);
  if (state.production_loop_run_options) {
    out["productionLoopRunOptions"] = serialize_production_loop_run_options(state.production_loop_run_options);
  }
  if (state.production_feedback) {
    out["productionFeedback"] = write_production_feedback_snapshot(*state.production_feedback);
  }
  put_if_present(out, "productionDraftBaseline", state.production_draft_baseline);
  put_if_present(out, "styleAuthorityHash", state.style_authority_hash);
  put_if_present(out, "projectMetadataHash", state.project_metadata_hash);
  put_if_present(out, "worldBibleHash", state.world_bible_hash);
  put_if_present(out, "compileAuthorityHash", state.compile_authority_hash);
  put_if_present(out, "compileGraphInvalidationGeneration", state.compile_graph_invalidation_generation);
  if (state.interruption) out["interruption"] = write_production_studio_interruption(*state.interruption);
  // A key planted into a request after the state was built or read never
  // reaches a stored session, a checkpoint or the worker: keys are attached
  // at act time only.
  if (state.production_act_request) {
    out["productionActRequest"] = write_production_act_request(*state.production_act_request);
    // Strips the keys from the written JSON, so the writer leaves the state's own request
    // untouched.
    if (auto request = out["productionActRequest"].find("request"); request != out["productionActRequest"].end()) {
      strip_act_request_secrets(*request);
    }
  }
  if (state.pending_production_act_provider) {
    out["pendingProductionActProvider"] = write_pending_production_provider(*state.pending_production_act_provider);
    // The reader strips only the act request, so the pending provider's request is first stripped
    // here, in the written copy.
    if (auto request = out["pendingProductionActProvider"].find("request");
        request != out["pendingProductionActProvider"].end()) {
      strip_act_request_secrets(*request);
    }
  }
  put_if_present(out, "pendingProductionRetrieveProvider", state.pending_production_retrieve_provider);
  if (state.harness_review) out["harnessReview"] = write_production_harness_review(*state.harness_review);
  if (state.act) out["act"] = write_production_act_state(*state.act);
  put_if_present(out, "targetSegment", state.target_segment);
  // Written for consumers of the document only; the reader derives the quality state again, while
  // reproposeBaselineQuality is read back.
  if (state.quality_state) out["qualityState"] = production_quality_state_name(*state.quality_state);
  if (state.repropose_baseline_quality) {
    out["reproposeBaselineQuality"] = production_quality_state_name(*state.repropose_baseline_quality);
  }
  // No path in this writer returns a failure; the result always holds the document.
  return out;
}

core::Result<Json> convert_production_graph_state_to_json(ProductionGraphState&& state) {
  // Moves the state into a local, so the caller's state is consumed even though the writer only
  // reads it.
  const ProductionGraphState owned = std::move(state);
  return serialize_production_graph_state(owned);
}

// Plain copy-construction of the whole state, the source document included.
ProductionGraphState clone_production_graph_state(const ProductionGraphState& state) { return state; }

core::Result<ProductionGraphState> new_production_graph_state(const DesignSessionStartRequest& request) {
  const std::string project_id(core::trim_white_space(request.project_id));
  // The checks run in the declared order, and the first failure is returned.
  if (project_id.empty()) return core::fail("projectId is required.");
  // Only emptiness is checked: a list of blank ids passes and then yields an empty scope after
  // unique_nonblank.
  if (request.scope_chapter_ids.empty()) return core::fail("scopeChapterIds is required.");
  const std::string surface_text(core::trim_white_space(request.entry_surface));
  if (surface_text.empty()) return core::fail("entrySurface is required.");
  const Json& act_request = request.production_act_request;
  const auto task = read_production_task(act_request);
  if (!task) return core::fail("productionActRequest task is required.");

  const Json* request_object = core::find_key(act_request, "request");
  const Json empty_request = Json::object();
  // A missing or non-object inner request is read as an empty object, so every lookup below simply
  // finds nothing.
  const Json& inner = request_object && request_object->is_object() ? *request_object : empty_request;
  // Compares the trimmed raw surface text before it is parsed, so only the exact name "assistant"
  // counts.
  const bool context_consult = surface_text == "assistant" && *task == ProductionTask::revise &&
                               core::bool_at(inner, "contextConsultRevise").value_or(false);

  ProductionGraphState state;
  // A non-blank but unknown surface falls back to editor here, whereas the reader rejects such a
  // document.
  state.entry_surface = parse_production_entry_surface_name(surface_text).value_or(ProductionEntrySurface::editor);
  const std::string_view given_id = core::trim_white_space(request.session_id);
  // Example: a session id of " " is blank after trimming, so a fresh UUID is used.
  state.session_id = given_id.empty() ? core::new_uuid_v4() : std::string(given_id);
  // A new thread id is made for every session, even when the session id is given.
  state.thread_id = core::new_uuid_v4();
  state.project_id = project_id;
  state.task = *task;
  if (*task == ProductionTask::revise) {
    state.revise_origin = context_consult ? ProductionReviseOrigin::context_consult : ProductionReviseOrigin::production;
  }
  if (const Json* options = core::find_key(inner, "productionLoopRunOptions")) {
    if (auto read = parse_production_loop_run_options(*options)) state.production_loop_run_options = std::move(*read);
  }
  state.compare_revision_brief = trimmed_nonblank(core::string_at(inner, "compareRevisionBrief"));
  const auto parent_run = trimmed_nonblank(core::string_at(inner, "supervisorParentRunId"));
  // The run id equals the session id, so production_session_run_id returns the session id
  // whichever key it reads.
  state.trace.run_id = state.session_id;
  // Without a non-blank supervisorParentRunId, the session is recorded as its own parent run.
  state.trace.supervisor_trace = Json{{"schema", "tal-mosk.supervisor-trace.v1"},
                                      {"parentRunId", parent_run.value_or(state.session_id)},
                                      {"childGraphKind", "production"}};
  // The default source for the surface; the authorship step below may replace it.
  state.proposal_source = proposal_source_for_surface(state.entry_surface);
  state.production_act_request = read_production_act_request(act_request);
  // Strips the keys from the parsed copy, so the new state never holds them.
  if (state.production_act_request) strip_act_request_secrets(state.production_act_request->request);
  state.context_chapter_ids = state_string_list(core::find_key(inner, "contextChapterIds"));

  std::vector<std::string> scope = unique_nonblank(request.scope_chapter_ids);
  // A context-consult revision widens the scope by the draft targets. Example: scope [c1] and
  // targets [c2, c1] give [c1, c2].
  if (context_consult) scope = merge_unique_nonempty_strings(scope, request.target_chapter_ids);
  state.goal.aim = trimmed_nonblank(request.goal_aim);
  state.goal.scope_chapter_ids = std::move(scope);
  // Anchor ids are copied as given, without trimming or dedup.
  state.goal.anchor_ids = request.anchor_ids;
  state.draft.target_chapter_ids =
      request.target_chapter_ids.empty() ? state.goal.scope_chapter_ids : request.target_chapter_ids;
  state.draft.baseline_proposal_id = trimmed_nonblank(request.baseline_proposal_id);
  state.max_auto_repropose = clamp_to_u32(request.max_auto_repropose);
  // For a context-consult revision this also merges contextChapterIds into the scope and sets the
  // source to "Assistant".
  apply_assistant_authorship_to_production_state(state);
  return state;
}

}  // namespace talmosk::production_graph
