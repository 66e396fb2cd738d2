/*
 * Runs one consult chat turn. It takes the document's precompile or compiles one, gathers the
 * settings, sampling and hints that every provider call shares, and hands them to a ConsultTurn.
 * ConsultTurn makes the first provider round from the precompile's messages and reads the
 * document's graph state through the session port. It then loops, resuming the graph with the
 * latest provider output and answering each request for another provider round or a
 * structured-output retry. The relay, the reasoning-summary parts and the latest reply belong to
 * one ConsultTurn, whose constructor installs the progress sink and whose destructor clears it.
 */
#include "chat/consult_turn.hpp"

#include <utility>

#include "chat/consult_session_port.hpp"
#include "chat/stream_relay.hpp"
#include "chat/turn_failure_text.hpp"
#include "core/param_reader.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "platform/settings_secrets.hpp"
#include "provider/dispatch/graph_request_readers.hpp"
#include "provider/dispatch/request_entry.hpp"
#include "provider/egress/context_egress_manifest.hpp"
#include "provider/wire/tool_envelope.hpp"

namespace talmosk::chat {
namespace {

using core::Json;

// Entry node names handed to port.resume; the loop starts with the first and switches to the
// second after a structured-output retry call.
constexpr std::string_view kProcessProviderOutput = "process_provider_output";
constexpr std::string_view kStructuredOutputPass = "structured_output_pass";

// What every provider call of one turn shares.
struct TurnCall {
  std::string run_id;
  Json settings;
  provider::RoundSampling sampling;
  std::optional<provider::LocalAdapterHints> local_hints;
  std::optional<provider::ProviderRetryHints> retry_hints;
  std::optional<Json> egress_manifest;
  std::optional<std::string> tool_protocol_text;
  bool reasoning_summary = false;
};

// Copies the shared call fields into a chat request; messages pass through collect_egress_messages
// and the tool envelope is moved in, so each round carries its own tools.
provider::ProviderRequest build_round_request(const TurnCall& call, const Json& messages,
                                              std::optional<provider::ProviderToolEnvelope> tools, bool stream) {
  provider::ProviderRequest request;
  request.task = "chat";
  request.run_id = call.run_id;
  request.settings = call.settings;
  request.messages = provider::collect_egress_messages(messages);
  request.temperature = call.sampling.temperature;
  request.max_output_tokens = call.sampling.max_output_tokens;
  request.max_output_tokens_cap = call.sampling.max_output_tokens_cap;
  request.tool_envelope = std::move(tools);
  request.tool_protocol_text = call.tool_protocol_text;
  request.provider_retry = call.retry_hints;
  request.local_adapter_hints = call.local_hints;
  request.egress_manifest = call.egress_manifest;
  request.stream = stream;
  request.reasoning_summary = stream && call.reasoning_summary;
  return request;
}

Json turn_failure(std::string_view run_id, std::string error) {
  return Json{{"ok", false}, {"error", std::move(error)}, {"runId", std::string(run_id)}};
}

Json turn_blocked_failure(std::string_view run_id, std::string error) {
  Json result = turn_failure(run_id, std::move(error));
  result["blocked"] = true;
  return result;
}

std::string turn_reply_error(const provider::ProviderReply& reply, std::string_view fallback) {
  return reply.error ? *reply.error : std::string(fallback);
}

// Walks nested keys and answers nullptr when any step is missing or null; for {"a": null}, the
// path {"a", "b"} stops at "a".
const Json* consult_path_at(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* at = &value;
  for (const std::string_view key : keys) {
    at = core::find_key(*at, key);
    if (!at || at->is_null()) return nullptr;
  }
  return at;
}

void copy_turn_text(const Json& document, std::string_view key, std::optional<std::string>& into) {
  if (auto text = core::string_at(document, key)) into = std::move(*text);
}

void copy_turn_value(const Json& document, std::string_view key, std::optional<Json>& into) {
  if (const Json* value = core::find_key(document, key)) into = *value;
}

// The turn from its first provider round on: owns the relay and the sink.
class ConsultTurn {
 public:
  // relay_ is built from call_.run_id, which works only because call_ is declared before relay_
  // and so is initialized first; reordering the members would hand the relay an unbuilt string.
  ConsultTurn(TurnCall call, db::AppDb& db, const provider::AbortFlag& abort)
      : call_(std::move(call)), db_(db), abort_(abort), relay_(call_.run_id) {
    consult_session_port().install_progress_sink(call_.run_id);
  }
  // Clearing in the destructor means every return path of run and loop, failures included, removes
  // the sink.
  ~ConsultTurn() { consult_session_port().clear_progress_sink(); }

  core::Result<Json> run(const Json& precompile, const Json& document);

 private:
  // `relay` picks whether deltas reach the page through the relay's sender; the structured retry
  // passes false for both flags, so its text is neither streamed nor shown.
  provider::ProviderReply call(const Json& messages, std::optional<provider::ProviderToolEnvelope> tools,
                               bool stream, bool relay) {
    return provider::run_provider_request(build_round_request(call_, messages, std::move(tools), stream),
                                          relay ? relay_.sender() : std::nullopt, abort_, &db_);
  }
  bool aborted() const { return provider::is_aborted(abort_); }
  core::Result<Json> loop(Json state);
  // Drains the relay, then adds the reasoning summary of the rounds.
  Json finish(Json result) {
    relay_.finish();
    store_reasoning_summary(result, parts_);
    return result;
  }
  // Drains the relay; the answers of the first round carry no summary.
  Json drained(Json result) {
    relay_.finish();
    return result;
  }
  // A check that stopped the session after a provider round: blocked, with a
  // sentence for the writer and the checks' reports for their codes.
  Json stopped_by_check(const Json& session) const {
    Json result = turn_blocked_failure(call_.run_id, blocked_turn_text(session));
    result.update(blocked_turn_reports(session));
    return result;
  }
  // The relay is drained first, so streamed_content holds every delta relayed before the stop.
  Json aborted_result() {
    relay_.finish();
    return Json{{"ok", false},
                {"aborted", true},
                {"error", std::string(provider::kProviderAbortedText)},
                {"runId", call_.run_id},
                {"assistantText", relay_.streamed_content()}};
  }

  TurnCall call_;
  db::AppDb& db_;
  const provider::AbortFlag& abort_;
  ChatStreamRelay relay_;
  provider::ProviderReply latest_;
  // Trimmed reasoning summaries, one for each round that had one, with consecutive repeats
  // dropped.
  std::vector<std::string> parts_;
};

core::Result<Json> ConsultTurn::run(const Json& precompile, const Json& document) {
  if (aborted()) return aborted_result();
  const Json* messages = core::find_key(precompile, "messages");
  // The first round uses the precompile's messages (or [] when they are absent) and its tool
  // envelope, streamed and relayed.
  latest_ = call(messages ? *messages : Json::array(), provider::read_provider_tool_envelope(precompile), true, true);
  // Checked twice: the reply may report its own abort, and the flag may have been set just as the
  // call returned.
  if (latest_.aborted || aborted()) return aborted_result();
  if (!latest_.ok) return drained(turn_failure(call_.run_id, turn_reply_error(latest_, "Native chat stream failed.")));
  push_reasoning_summary_part(parts_, latest_);
  // The state comes from the chat-turn document, not the precompile; without it the turn is
  // blocked even though the first round's text has already been streamed.
  const Json* state = core::find_key(document, "consultGraphState");
  if (!state) {
    return drained(turn_blocked_failure(
        call_.run_id, "Consult finalize requires native consult graph state; worker finalizer route is retired."));
  }
  auto read = consult_session_port().read_state(*state);
  if (!read) return core::fail("invalid consult graph state: " + read.error());
  return loop(std::move(*read));
}

core::Result<Json> ConsultTurn::loop(Json state) {
  const ConsultSessionPort& port = consult_session_port();
  std::string_view entry = kProcessProviderOutput;
  // Every pass counts, structured retries included: passes with resumes 0 to 7 run, and the pass
  // with resumes at 8 returns the round-limit failure without resuming.
  for (std::uint32_t resumes = 0;; ++resumes) {
    if (resumes >= kConsultTurnResumeLimit) {
      return finish(turn_blocked_failure(call_.run_id, "Consult graph exceeded provider round limit."));
    }
    if (aborted()) return aborted_result();
    // Each resume gets the latest reply as its provider output; `entry` is the node chosen by the
    // previous pass.
    auto session = port.resume(state, entry, provider::build_provider_output(latest_));
    if (!session) return core::fail(session.error());
    // Any error key in the session is treated as a check that stopped it, whatever else the
    // session holds.
    if (core::find_key(*session, "error") != nullptr) return finish(stopped_by_check(*session));
    const Json* next_state = core::find_key(*session, "state");
    if (!next_state) return core::fail("consult graph result missing state");
    // The next pass resumes from the state the port reads back, not from the raw session document.
    auto read = port.read_state(*next_state);
    if (!read) return core::fail("invalid consult graph state: " + read.error());
    state = std::move(*read);
    if (aborted()) return aborted_result();
    // Checked before the structured retry, so a session asking for both gets a provider round
    // first.
    if (core::bool_at(*session, "needsProviderRound") == true) {
      // The separator goes out before the round, so this round's reasoning deltas start apart from
      // the previous round's.
      send_reasoning_separator(relay_.sender(), call_.reasoning_summary);
      port.report_provider_wait(state);
      // Streamed and relayed: after a tool round this is the round that writes the answer.
      latest_ = call(read_consult_round_messages(state), read_consult_round_tool_envelope(state), true, true);
      if (latest_.aborted || aborted()) return aborted_result();
      if (!latest_.ok) {
        return finish(
            turn_blocked_failure(call_.run_id, turn_reply_error(latest_, "Native consult graph provider round failed.")));
      }
      push_reasoning_summary_part(parts_, latest_);
      continue;
    }
    if (core::bool_at(*session, "needsStructuredOutputRetry") == true) {
      const Json* retry = consult_path_at(state, {"pending_structured_output_retry", "structured_output_retry_messages"});
      latest_ = call(retry ? *retry : Json::array(), std::nullopt, false, false);
      if (latest_.aborted || aborted()) return aborted_result();
      if (!latest_.ok) {
        return finish(
            turn_blocked_failure(call_.run_id, turn_reply_error(latest_, "Native structured output retry failed.")));
      }
      push_reasoning_summary_part(parts_, latest_);
      // Flags the retry on the state's worker_payload when it is an object; this modified state is
      // what the structured_output_pass resume receives next.
      if (Json* payload = core::find_key(state, "worker_payload") ? &state["worker_payload"] : nullptr;
          payload && payload->is_object()) {
        (*payload)["structuredOutputRetryAttempt"] = true;
      }
      entry = kStructuredOutputPass;
      continue;
    }
    // Uses the worker payload's final result when the state has one, else the session document
    // itself.
    Json result = read_consult_final_result(state).value_or(*session);
    store_reasoning_summary(result, parts_);
    port.merge_run_timings(state, result);
    return finish(std::move(result));
  }
}

}  // namespace

core::Result<Json> run_consult_provider_compile(const Json& document) {
  consult_compile::ConsultSessionStartInput input;
  // Pairs each required key with its field so one loop reads them all and fails them the same way;
  // the first missing key ends the compile.
  const std::pair<std::string_view, std::string*> required[] = {{"projectId", &input.project_id},
                                                                {"projectPath", &input.project_path},
                                                                {"threadId", &input.thread_id},
                                                                {"userMessage", &input.user_message}};
  for (const auto& [key, into] : required) {
    auto text = core::read_param({key, core::ParamKind::String, core::ParamPresence::LenientRequired}, document);
    if (!text) return core::fail(std::string(key) + " is required");
    *into = (*text)->get<std::string>();
  }
  copy_turn_text(document, "projectType", input.project_type);
  copy_turn_text(document, "consultTemplateId", input.consult_template_id);
  copy_turn_text(document, "supervisorParentRunId", input.supervisor_parent_run_id);
  // Only string ids are kept, so ["c1", 3, "c2"] gives {"c1", "c2"}; a missing or non-array value
  // leaves the field unset.
  if (const Json* ids = core::find_key(document, "contextChapterIds"); ids && ids->is_array()) {
    std::vector<std::string> kept;
    for (const Json& id : *ids) {
      if (id.is_string()) kept.push_back(id.get<std::string>());
    }
    input.context_chapter_ids = std::move(kept);
  }
  copy_turn_value(document, "attachment", input.attachment);
  copy_turn_value(document, "consultTurnHints", input.consult_turn_hints);
  copy_turn_value(document, "operationalContext", input.operational_context);
  copy_turn_value(document, "threadHistory", input.thread_history);
  copy_turn_value(document, "settings", input.settings);
  copy_turn_value(document, "files", input.files);
  const std::string run_id = core::string_at(document, "runId").value_or("consult-provider-compile");
  return consult_session_port().compile(input, run_id);
}

core::Result<Json> run_consult_graph_turn(Json document, db::AppDb& db, const provider::AbortFlag& abort) {
  Json precompile;
  // A precompile in the document is used as given; otherwise the turn compiles from the document's
  // own inputs, and a compile error ends the turn as an error text.
  if (const Json* given = core::find_key(document, "consultGraphPrecompile")) {
    precompile = *given;
  } else {
    auto compiled = run_consult_provider_compile(document);
    if (!compiled) return core::fail(compiled.error());
    precompile = std::move(*compiled);
  }
  if (core::bool_at(precompile, "compileOnly") != true) return precompile;

  TurnCall call;
  // A precompile without runId gives an empty run id, which every later result and request then
  // carries.
  call.run_id = core::string_at(precompile, "runId").value_or("");
  const Json* settings = core::find_key(document, "settings");
  // Keychain secrets are attached to the document's settings, or to an empty object when there are
  // none; a failure here ends the turn before any provider call.
  auto attached = platform::attach_keychain_runtime_secrets(settings ? *settings : Json::object());
  if (!attached) return core::fail(attached.error());
  call.settings = std::move(*attached);
  call.sampling = provider::read_round_sampling(precompile);
  call.local_hints = provider::read_local_adapter_hints(precompile);
  call.retry_hints = provider::read_provider_retry_hints(precompile);
  call.reasoning_summary = provider::read_reasoning_summary_enabled(precompile);
  if (const Json* manifest = core::find_key(precompile, "egressManifest")) call.egress_manifest = *manifest;
  call.tool_protocol_text = core::string_at(precompile, "toolProtocolText");

  ConsultTurn turn(std::move(call), db, abort);
  return turn.run(precompile, document);
}

// The pending provider request comes first; the worker payload's precompile messages are used only
// when it is absent or null.
Json read_consult_round_messages(const Json& state) {
  if (const Json* messages = consult_path_at(state, {"pending_consult_provider", "provider_round_messages"})) return *messages;
  if (const Json* messages = consult_path_at(state, {"worker_payload", "consultGraphPrecompile", "messages"})) {
    return *messages;
  }
  return Json::array();
}

std::optional<provider::ProviderToolEnvelope> read_consult_round_tool_envelope(const Json& state) {
  // The continuation's envelope comes first; an envelope found there but unreadable gives nothing,
  // with no fall back to the worker payload's.
  const Json* envelope = consult_path_at(state, {"pending_consult_provider", "continuation", "provider_tool_envelope"});
  if (!envelope) envelope = consult_path_at(state, {"worker_payload", "providerToolEnvelope"});
  if (!envelope) return std::nullopt;
  auto read = provider::deserialize_provider_tool_envelope(*envelope);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<Json> read_consult_final_result(const Json& state) {
  // A state without worker_payload has no final result, and loop then answers with the session
  // document.
  const Json* payload = core::find_key(state, "worker_payload");
  if (!payload) return std::nullopt;
  if (const Json* result = core::find_key(*payload, "consultGraphResult")) return *result;
  if (const Json* finalize = core::find_key(*payload, "consultGraphFinalize")) return *finalize;
  return std::nullopt;
}

void push_reasoning_summary_part(std::vector<std::string>& parts, const provider::ProviderReply& reply) {
  if (!reply.reasoning_summary) return;
  const std::string part(core::trim_white_space(*reply.reasoning_summary));
  // Only consecutive repeats are dropped: replies "a", " a ", "b", "a" keep ["a", "b", "a"].
  if (part.empty() || (!parts.empty() && parts.back() == part)) return;
  parts.push_back(part);
}

void send_reasoning_separator(const std::optional<provider::StreamDeltaSender>& sink, bool enabled) {
  if (enabled && sink) sink->send(provider::StreamDelta{std::string(kReasoningSeparator), true});
}

void store_reasoning_summary(Json& result, const std::vector<std::string>& parts) {
  std::vector<std::string> kept;
  for (const std::string& part : parts) {
    if (!core::is_blank(part)) kept.push_back(part);
  }
  // Blank parts are skipped, so ["first", " ", "second"] stores "first", the separator, then
  // "second"; when no part is kept or the result is not an object, nothing is written.
  if (kept.empty() || !result.is_object()) return;
  result["reasoningSummary"] = core::join_texts(kept, kReasoningSeparator);
}

}  // namespace talmosk::chat
