/*
 * Builds chat requests for a local server and turns its replies into ProviderReply values.
 * build_local_chat_body merges same-role turns, picks a message form (tool round, one system plus
 * one user, or a full chat list), folds neighbouring turns again on the wire JSON and adds
 * sampling options. call_local_chat posts the body and parses one JSON reply; the truncation-retry
 * wrapper resends once with a raised limit, and stream_local_chat parses server-sent event lines
 * into a LocalStreamState. Both paths reject empty or degenerate replies and record success on the
 * span. run_local_chat chooses the path and, after a tool refusal, remembers the URL and model
 * process-wide and resends without tool definitions.
 */
#include "provider/client/local_adapter.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "core/unicode.hpp"
#include "provider/dispatch/empty_reply.hpp"
#include "provider/wire/reply_diagnostics.hpp"
#include "provider/wire/response_utils.hpp"
#include "provider/wire/sse.hpp"
#include "provider/wire/stream_merge.hpp"
#include "provider/wire/tool_call_parsing.hpp"
#include "provider/wire/tool_calling.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

// The non-streaming refusal carries advice; the streaming path uses the shorter text.
constexpr std::string_view kDegeneratePlain =
    "Local AI returned repeated/degenerate text. Try a lower temperature, a stronger model, or a shorter chapter.";
constexpr std::string_view kDegenerateStream = "Local AI returned repeated/degenerate text.";

// An empty side yields the other unchanged, e.g. ("a", "") gives "a" and ("a", "b") gives
// "a\n\nb".
std::string join_non_empty(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  return std::string(first) + "\n\n" + std::string(second);
}

bool is_turn_role(std::string_view role) { return role == "user" || role == "assistant"; }

// Consecutive user or assistant turns become one; others stay apart.
std::vector<ProviderMessage> merge_turns(const std::vector<ProviderMessage>& messages) {
  std::vector<ProviderMessage> merged;
  for (const ProviderMessage& message : messages) {
    // Only user and assistant turns merge; two adjacent system or tool messages stay separate.
    if (!merged.empty() && merged.back().role == message.role && is_turn_role(message.role)) {
      merged.back().content = join_non_empty(merged.back().content, message.content);
    } else {
      merged.push_back(message);
    }
  }
  return merged;
}

Json wire_message(std::string_view role, std::string content) {
  return Json{{"role", role}, {"content", std::move(content)}};
}

// Exactly one system and one user message, system first.
Json collapsed_messages(const std::vector<ProviderMessage>& merged, std::string_view model) {
  std::string system;
  std::string user;
  for (const ProviderMessage& entry : merged) {
    // Any role other than system goes to the user text; callers reach this only with at most two
    // user or system messages.
    std::string& target = entry.role == "system" ? system : user;
    target = join_non_empty(target, entry.content);
  }
  return Json::array({wire_message("system", std::move(system)),
                      wire_message("user", append_no_think_marker(user, model))});
}

// The position of the last message whose role is exactly "user".
std::optional<std::size_t> last_user_position(const std::vector<ProviderMessage>& messages) {
  // Counting down from size keeps i - 1 from wrapping; an empty list gives nullopt.
  for (std::size_t i = messages.size(); i > 0; --i) {
    if (messages[i - 1].role == "user") return i - 1;
  }
  return std::nullopt;
}

// Results the caller already holds (the preflight reads of a turn) must
// reach the model even when no tool is declared: they go as tool-form text.
bool has_answered_native_calls(const std::optional<ProviderToolEnvelope>& envelope) {
  return envelope && !group_answered_native_calls(*envelope).empty();
}

Json choose_message_form(const std::vector<ProviderMessage>& merged,
                         const std::optional<ProviderToolEnvelope>& envelope, std::string_view model) {
  // Answered native calls count as definitions, so their results are sent in tool form even when
  // no tool is declared.
  const bool has_definitions = (envelope && !envelope->definitions.empty()) || has_answered_native_calls(envelope);
  bool has_tool_turns = false;
  bool only_user_or_system = true;
  for (const ProviderMessage& entry : merged) {
    // Any assistant turn counts as a tool turn, so a conversation with an earlier reply always
    // takes the tool-round form.
    has_tool_turns = has_tool_turns || entry.role == "tool" || entry.role == "assistant";
    only_user_or_system = only_user_or_system && (entry.role == "user" || entry.role == "system");
  }
  // Checked in order: tool form first, then an empty list becomes an empty system and user pair,
  // then [system, user] or a lone user collapses, and anything longer, such as [system, system,
  // user], keeps its turns.
  if (has_definitions || has_tool_turns) return append_local_tool_round(merged, envelope);
  if (merged.empty()) return Json::array({wire_message("system", ""), wire_message("user", "")});
  if (merged.size() <= 2 && only_user_or_system) return collapsed_messages(merged, model);
  return build_local_chat_messages(merged, last_user_position(merged), model);
}

bool has_tool_calls(const Json& message) {
  const Json* calls = core::find_key(message, "tool_calls");
  // A missing key, a non-array or an empty array counts as no calls.
  return calls != nullptr && calls->is_array() && !calls->empty();
}

std::string trimmed_content(const Json& message) {
  const auto content = core::string_at(message, "content");
  // Missing or non-string content reads as an empty string.
  return content ? std::string(core::trim_white_space(*content)) : std::string();
}

// Neighbouring user or assistant messages of one role are folded into one.
Json fold_adjacent_turns(const Json& messages) {
  Json folded = Json::array();
  for (const Json& message : messages) {
    const std::string role = core::string_at(message, "role").value_or("");
    // A message carrying tool_calls never folds, in either direction; a missing role reads as ""
    // and never folds; folded content is trimmed on both sides.
    const bool foldable = is_turn_role(role) && !has_tool_calls(message) && !folded.empty() &&
                          core::string_at(folded.back(), "role") == role && !has_tool_calls(folded.back());
    if (!foldable) {
      folded.push_back(message);
      continue;
    }
    folded.back()["content"] = join_non_empty(trimmed_content(folded.back()), trimmed_content(message));
  }
  return folded;
}

// round(t × multiplier), half away from zero, clamped to 32 bits; at least t + 1.
std::uint32_t raised_limit(std::uint32_t limit, double multiplier) {
  // For example limit 1000 and multiplier 1.5 give 1500; multiplier 0.5 gives 500, raised to 1001;
  // a NaN product clamps to 0, also giving 1001.
  const double raised = std::round(static_cast<double>(limit) * multiplier);
  const double clamped = std::isnan(raised) ? 0.0 : std::clamp(raised, 0.0, 4294967295.0);
  const auto raised_value = static_cast<std::uint32_t>(clamped);
  // At the 32-bit maximum the limit stays put, so the caller sees no raise and does not retry.
  const std::uint32_t next = limit == std::numeric_limits<std::uint32_t>::max() ? limit : limit + 1;
  return std::max(raised_value, next);
}

bool is_local_success_status(long status) { return status >= 200 && status <= 299; }

std::string status_error(long status, std::string_view body) {
  // is_local_tools_refusal matches this prefix followed by 400.
  return "Local AI error: " + http_status_text(status) + " " + std::string(body);
}

HttpRequest post_json(const LocalChatCall& call, const Json& body) {
  return HttpRequest{.method = "POST",
                     .url = call.url,
                     .headers = {{"Content-Type", "application/json"}},
                     .body = core::to_compact_json(body)};
}

// What a failed exchange means for the caller; `partial` is the body that
// arrived before it failed. A head without any body byte still counts as a
// response: the failure then lies in reading the body, not in the request.
std::string exchange_error(const HttpFailure& failure, std::string_view partial, std::string_view body_error_prefix) {
  // Checked in order: abort, then no head or status 0, then a non-2xx status with the partial
  // body, and only then a body-read failure under the caller's prefix.
  if (failure.aborted) return std::string(kProviderAbortedText);
  const long status = failure.status;
  if (!failure.head_received || status == 0) return "Local AI request failed: " + failure.message;
  if (!is_local_success_status(status)) return status_error(status, partial);
  return std::string(body_error_prefix) + failure.message;
}

ProviderReply local_reply(const LocalChatCall& call, std::string text, std::optional<TokenUsage> usage,
                          std::optional<std::string> finish_reason, std::optional<ProviderToolEnvelope> envelope,
                          bool streamed) {
  ProviderReply reply;
  // Failures never reach here; they return as core::fail instead.
  reply.ok = true;
  reply.text = std::move(text);
  reply.provider_id = "local";
  reply.model_id = call.model;
  reply.usage = std::move(usage);
  // Derived from the finish reason, before the reason is moved into the reply.
  reply.truncated = is_length_finish_reason(finish_reason);
  reply.finish_reason = std::move(finish_reason);
  reply.tool_envelope = std::move(envelope);
  reply.streamed = streamed;
  return reply;
}

// The empty-reply refusal; nothing when the text is there or a native call
// is waiting for its answer.
std::optional<std::string> empty_reply_error(std::string_view text, const std::optional<ProviderToolEnvelope>& envelope,
                                             bool streamed, const std::optional<Json>& payload) {
  // A missing payload is passed as null, as on a stream that produced no event.
  return make_empty_reply_error("local", OpenAiReplyKind::ChatCompletions, payload ? &*payload : nullptr, text,
                                has_unanswered_native_tool_calls(envelope), streamed);
}

}  // namespace

Json build_local_chat_body(std::string_view model, const std::vector<ProviderMessage>& messages,
                           const std::optional<ProviderToolEnvelope>& envelope, double temperature,
                           std::optional<std::uint32_t> max_tokens, bool stream, const LocalSamplingHints& sampling) {
  // Sampling hints and cache_prompt go in each body, whether streamed or not.
  Json body = {{"model", model},
               {"messages", fold_adjacent_turns(choose_message_form(merge_turns(messages), envelope, model))},
               {"temperature", temperature},
               {"top_p", sampling.top_p},
               {"min_p", sampling.min_p},
               {"repeat_penalty", sampling.repeat_penalty},
               {"repeat_last_n", sampling.repeat_last_n},
               {"stream", stream},
               {"cache_prompt", true}};
  // Tools, the thinking switch and max_tokens are added only when they apply; without a limit the
  // key is absent.
  if (auto tools = build_openai_chat_tools(envelope)) body["tools"] = std::move(*tools);
  if (wants_thinking_switch(model)) body["chat_template_kwargs"] = {{"enable_thinking", false}};
  if (max_tokens) body["max_tokens"] = *max_tokens;
  return body;
}

core::Result<ProviderReply> call_local_chat(const LocalChatCall& call, const Json& body, InferenceSpan& span) {
  auto client = get_provider_http_client();
  if (!client) return core::fail(std::move(client.error()));
  std::string received;
  // The whole body is collected whatever the status; the sink always returns true, so it never
  // stops the exchange.
  auto exchanged = (*client)->stream(post_json(call, body), call.abort, [&](long, std::string_view piece) {
    received.append(piece);
    return true;
  });
  if (!exchanged) return core::fail(exchange_error(exchanged.error(), received, "Local AI invalid JSON: "));
  if (!is_local_success_status(*exchanged)) return core::fail(status_error(*exchanged, received));
  auto json = core::parse_json(received);
  if (!json) return core::fail("Local AI invalid JSON: " + json.error());

  std::string text = extract_local_reply_text(*json);
  std::optional<ProviderToolEnvelope> envelope = parse_openai_chat_tool_calls(call.envelope, *json);
  // The empty-reply check comes first; repetition is checked only on non-empty text.
  if (auto empty = empty_reply_error(text, envelope, false, *json)) return core::fail(std::move(*empty));
  if (!text.empty() && is_degenerate_repetition(text)) return core::fail(std::string(kDegeneratePlain));
  std::optional<std::string> finish_reason = read_openai_chat_finish_reason(*json);
  // Usage is always parsed, so a plain reply always carries a usage value, whichever counts it
  // holds.
  const TokenUsage usage = parse_openai_chat_usage(*json);
  // On a truncation retry this runs again on the same span, and the second attempt's values
  // replace the first's.
  record_inference_success(span, call.start, finish_reason, usage, call.model);
  return local_reply(call, std::move(text), usage, std::move(finish_reason), std::move(envelope), false);
}

core::Result<ProviderReply> call_local_chat_with_truncation_retry(const LocalChatCall& call, InferenceSpan& span) {
  const LocalSamplingHints& sampling = call.hints.sampling;
  auto first = call_local_chat(
      call, build_local_chat_body(call.model, call.messages, call.envelope, call.temperature, call.max_tokens, false,
                                  sampling),
      span);
  // Returns the first reply on failure, when the retry is off or when there is no limit; only a
  // length finish reason goes on.
  if (!first || !call.hints.truncation_retry_on_length || !call.max_tokens) return first;
  if (!is_length_finish_reason(first->finish_reason)) return first;
  const std::uint32_t raised = raised_limit(*call.max_tokens, call.hints.truncation_retry_max_tokens_multiplier);
  // Only the 32-bit maximum gives an unraised limit, since raised_limit otherwise returns at least
  // limit + 1.
  if (raised == *call.max_tokens) return first;
  // At most one retry; its result is returned whatever it holds.
  return call_local_chat(
      call, build_local_chat_body(call.model, call.messages, call.envelope, call.temperature, raised, false, sampling),
      span);
}

void fold_local_stream_event(LocalStreamState& state, Json event, const std::optional<StreamDeltaSender>& deltas) {
  // Content goes through the accumulator and the optional sender; reasoning is kept apart; the
  // latest finish reason wins.
  if (auto content = read_chat_delta_text(event)) push_stream_delta(state.accumulator, *content, false, deltas);
  if (auto reasoning = read_chat_delta_reasoning(event)) state.accumulator.reasoning += *reasoning;
  if (auto finish = read_chat_delta_finish_reason(event)) state.accumulator.finish_reason = std::move(finish);
  // The merged chunk gathers tool calls that arrive in fragments; the last event is kept for usage
  // and fallback text.
  merge_openai_chat_stream_chunk(state.merged, event);
  state.last_event = std::move(event);
}

core::Result<ProviderReply> stream_local_chat(const LocalChatCall& call, InferenceSpan& span, bool streaming_allowed,
                                              const std::optional<StreamDeltaSender>& deltas) {
  // Without streaming, the whole reply is fetched, success is recorded again on the span and the
  // reply is still marked streamed.
  if (!streaming_allowed) {
    auto reply = call_local_chat_with_truncation_retry(call, span);
    if (!reply) return reply;
    record_inference_success(span, call.start, reply->finish_reason, reply->usage, call.model);
    reply->streamed = true;
    return reply;
  }
  auto client = get_provider_http_client();
  if (!client) return core::fail(std::move(client.error()));
  const Json body = build_local_chat_body(call.model, call.messages, call.envelope, call.temperature,
                                          call.max_tokens, true, call.hints.sampling);
  LocalStreamState state;
  SseLineSplitter splitter;
  std::optional<std::string> stream_error;
  std::string error_body;
  // After the first parse error every later line is ignored; a line that parses to no event is
  // skipped.
  const SseLineSplitter::LineSink on_line = [&](std::string_view line) {
    if (stream_error) return;
    auto event = parse_decoded_sse_line(line);
    if (!event) {
      stream_error = std::move(event.error());
    } else if (*event) {
      fold_local_stream_event(state, std::move(**event), deltas);
    }
  };
  auto exchanged = (*client)->stream(post_json(call, body), call.abort, [&](long seen, std::string_view piece) {
    // Bodies of non-2xx responses are collected raw instead of parsed as events; returning false
    // stops the exchange once a line has failed.
    if (!is_local_success_status(seen)) {
      error_body.append(piece);
      return true;
    }
    splitter.feed(piece, on_line);
    return !stream_error.has_value();
  });
  // When this code's own sink stopped the exchange, the parse error is reported rather than a
  // transport error.
  if (!exchanged && exchanged.error().stopped_by_sink && stream_error) return core::fail(std::move(*stream_error));
  if (!exchanged) return core::fail(exchange_error(exchanged.error(), error_body, "SSE stream read error: "));
  if (!is_local_success_status(*exchanged)) return core::fail(status_error(*exchanged, error_body));
  // Flushes a last line that had no line end; this runs only after a 2xx status.
  splitter.finish(on_line);
  if (stream_error) return core::fail(std::move(*stream_error));

  // Fallbacks in order: stripped content, then stripped reasoning, then the reply text read from
  // the last event.
  std::string text = strip_reasoning_blocks(std::move(state.accumulator.text));
  if (text.empty()) text = strip_reasoning_blocks(state.accumulator.reasoning);
  if (text.empty() && state.last_event) text = extract_local_reply_text(*state.last_event);
  // Tool calls arrive in fragments over several chunks: read them from the merge.
  std::optional<ProviderToolEnvelope> envelope = parse_openai_chat_tool_calls(call.envelope, state.merged);
  if (auto empty = empty_reply_error(text, envelope, true, state.last_event)) return core::fail(std::move(*empty));
  if (!text.empty() && is_degenerate_repetition(text)) return core::fail(std::string(kDegenerateStream));

  std::optional<double> first_chunk_ms;
  // Milliseconds from call.start to the first content delta; the span stores it in seconds.
  if (state.accumulator.first_delta_at) {
    first_chunk_ms = std::chrono::duration<double, std::milli>(*state.accumulator.first_delta_at - call.start).count();
  }
  std::optional<TokenUsage> usage;
  // Usage comes only from the last event; with no event it stays absent.
  if (state.last_event) usage = parse_openai_chat_usage(*state.last_event);
  record_inference_stream_success(span, call.start, state.accumulator.finish_reason, usage, call.model,
                                  first_chunk_ms);
  return local_reply(call, std::move(text), std::move(usage), std::move(state.accumulator.finish_reason),
                     std::move(envelope), true);
}

bool is_local_tools_refusal(std::string_view error) {
  // The rest of the text is lowered before looking for "tool", so "TOOLS not supported" after the
  // prefix also counts as a refusal.
  constexpr std::string_view kPrefix = "Local AI error: 400";
  if (!error.starts_with(kPrefix)) return false;
  return core::to_lower_full(error.substr(kPrefix.size())).find("tool") != std::string::npos;
}

LocalChatCall without_declared_tools(const LocalChatCall& call) {
  LocalChatCall plain = call;
  // A copy with the definitions cleared; the envelope itself stays, so answered calls still shape
  // the messages.
  if (plain.envelope) plain.envelope->definitions.clear();
  // Without protocol text the messages are left untouched.
  if (!call.tool_protocol_text || call.tool_protocol_text->empty()) return plain;
  const std::string& protocol = *call.tool_protocol_text;
  for (ProviderMessage& message : plain.messages) {
    if (message.role != "system") continue;
    // Only the first occurrence in each system message is removed.
    const std::size_t at = message.content.find(protocol);
    if (at == std::string::npos) continue;
    std::size_t from = at;
    std::size_t to = at + protocol.size();
    // Removes one blank-line separator with the protocol, the following one if present, else the
    // preceding one, so no double gap remains.
    if (message.content.compare(to, 2, "\n\n") == 0) {
      to += 2;
    } else if (from >= 2 && message.content.compare(from - 2, 2, "\n\n") == 0) {
      from -= 2;
    }
    message.content.erase(from, to - from);
  }
  return plain;
}

namespace {

// The servers (chat URL and model) that refused the `tools` key in this run.
// A server's tool support does not change while the studio runs, and each
// refusal costs a whole request, so it is asked without tools from then on.
class LocalToolRefusals {
 public:
  // Locked because calls may run on several threads at once.
  bool contains(const std::string& key) {
    const std::lock_guard lock(mutex_);
    return keys_.contains(key);
  }
  void add(std::string key) {
    const std::lock_guard lock(mutex_);
    keys_.insert(std::move(key));
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    keys_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> keys_;
};

LocalToolRefusals& local_tool_refusals() {
  static LocalToolRefusals refusals;
  return refusals;
}

// The newline separates URL and model, so the same model on another server is tracked apart.
std::string tool_refusal_key(const LocalChatCall& call) { return call.url + '\n' + call.model; }

}  // namespace

void forget_local_tool_refusals() { local_tool_refusals().clear(); }

core::Result<ProviderReply> run_local_chat(const LocalChatCall& call, InferenceSpan& span, bool stream,
                                           bool streaming_allowed, const std::optional<StreamDeltaSender>& deltas) {
  const auto exchange = [&](const LocalChatCall& attempt) {
    return stream ? stream_local_chat(attempt, span, streaming_allowed, deltas)
                  : call_local_chat_with_truncation_retry(attempt, span);
  };
  const bool declared = call.envelope && !call.envelope->definitions.empty();
  // A known refusal skips the request that would fail and goes straight without tools.
  if (declared && local_tool_refusals().contains(tool_refusal_key(call))) return exchange(without_declared_tools(call));
  auto reply = exchange(call);
  // Only a tool refusal on a call that declared tools is remembered and retried; any other result
  // is returned as is.
  if (reply || !declared || !is_local_tools_refusal(reply.error())) return reply;
  local_tool_refusals().add(tool_refusal_key(call));
  // The retry uses the same span, so its attributes replace those of the refused attempt.
  return exchange(without_declared_tools(call));
}

}  // namespace talmosk::provider
