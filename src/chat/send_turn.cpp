#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "chat/chat_ids.hpp"
#include "chat/commands.hpp"
#include "chat/consult_session_port.hpp"
#include "chat/consult_turn.hpp"
#include "chat/first_message_title.hpp"
#include "chat/running_replies.hpp"
#include "chat/turn_context.hpp"
#include "chat/turn_failure_text.hpp"
#include "chat/turn_record.hpp"
#include "consult_graph/chat_turn_start.hpp"
#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/chat_store.hpp"
#include "runtime/event_bus.hpp"
#include "telemetry/launch_switches.hpp"

namespace talmosk::chat {
namespace {

using core::Json;

// The history the turn carries: the thread's newest rows, less the records of
// turns that gave no answer (they speak to the writer, not to the model) and
// less the copies of this very message that end it unanswered. Those are
// earlier sends of the same text that stopped after storing it (a held
// provider dispatch, a network error, a check that blocked); a retry then
// carries the history of the first attempt, so the model sees the message
// once and a dispatch a person confirmed for that attempt is the same call
// again. Rows are read past the cap so that the rows left out do not shorten
// the history.
struct TurnHistory {
  Json rows;
  bool already_stored = false;  // the thread ends with this message, unanswered
};

core::Result<TurnHistory> read_turn_history(db::AppDb& db, std::string_view thread_id, std::string_view stored_text) {
  std::uint64_t extra = 8;
  while (true) {
    auto rows = db::select_thread_messages(db, thread_id, kChatHistoryLimit + extra);
    if (!rows) return core::fail(rows.error());
    const bool whole_thread = rows->size() < kChatHistoryLimit + extra;
    std::erase_if(*rows, is_no_answer_record);
    bool repeated = false;
    while (!rows->empty() && core::string_at(rows->back(), "role") == "user" &&
           core::string_at(rows->back(), "content") == stored_text) {
      rows->pop_back();
      repeated = true;
    }
    if (whole_thread || rows->size() >= kChatHistoryLimit) {
      const std::size_t skipped = rows->size() > kChatHistoryLimit ? rows->size() - kChatHistoryLimit : 0;
      Json list = Json::array();
      for (std::size_t i = skipped; i < rows->size(); ++i) list.push_back(std::move((*rows)[i]));
      return TurnHistory{std::move(list), repeated};
    }
    extra *= 4;
  }
}

// The text the thread keeps: the display form trimmed when it holds
// anything, else the content exactly as sent.
std::string stored_user_text(std::string_view content, const std::optional<std::string>& display_content) {
  if (display_content) {
    const std::string_view trimmed = core::trim_white_space(*display_content);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(content);
}

std::string turn_status(bool aborted, bool blocked) {
  if (aborted) return "aborted";
  return blocked ? "blocked" : "completed";
}

// Registers the turn's abort flag under its run id, from the first time the
// id is known (the first progress report, or the precompile) to the end of
// the send. The first id wins: a turn has one run id throughout.
class RunningReply {
 public:
  RunningReply() = default;
  ~RunningReply() {
    if (run_id_) running_chat_replies().remove(*run_id_);
  }
  RunningReply(const RunningReply&) = delete;
  RunningReply& operator=(const RunningReply&) = delete;
  void watch(std::string_view run_id) {
    if (run_id_) return;
    run_id_ = std::string(run_id);
    flag_ = running_chat_replies().get(*run_id_);
  }
  const provider::AbortFlag& flag() const { return flag_; }

 private:
  std::optional<std::string> run_id_;
  provider::AbortFlag flag_;
};

}  // namespace

core::Result<Json> chat_send_message_stream(
    db::AppDb& db, std::string_view project_path, std::string_view project_id, std::string_view project_type,
    std::string_view thread_id, std::string_view content, const std::optional<std::string>& display_content,
    const Json& settings, const std::optional<Json>& attachment,
    const std::optional<std::vector<std::string>>& context_chapter_ids,
    const std::optional<std::string>& consult_template_id, const std::optional<std::string>& attach_run_id,
    const std::optional<std::string>& supervisor_parent_run_id, const std::optional<Json>& consult_turn_hints) {
  if (auto owned = db::check_chat_thread_owner(db, thread_id, project_id); !owned) return core::fail(owned.error());
  const std::string started_at = core::get_unix_time_ms();
  const std::string stored_text = stored_user_text(content, display_content);
  auto history_read = read_turn_history(db, thread_id, stored_text);
  if (!history_read) return core::fail(history_read.error());
  const Json history = std::move(history_read->rows);
  const Json files = read_chat_turn_files(project_path);
  const Json operational_context = collect_chat_operational_context(db, project_id);
  const std::optional<Json> turn_hints = consult_turn_hints && !consult_turn_hints->is_null()
                                              ? consult_turn_hints
                                              : consult_graph::build_chapter_ids_attachment(context_chapter_ids);

  // The turn is stoppable from its first progress report on: the sink
  // registers the run id it carries before the page can see it.
  RunningReply running;
  provider::ConsultProgressSink progress = [&running](std::string_view event, const Json& payload) {
    if (auto run_id = core::string_at(payload, "runId")) running.watch(*run_id);
    runtime::emit_event(event, payload);
  };
  auto session = consult_session_port().start_for_chat_turn(
      db,
      consult_graph::ChatTurnSessionInputs{.project_id = std::string(project_id),
                                           .project_path = std::string(project_path),
                                           .project_type = std::string(project_type),
                                           .thread_id = std::string(thread_id),
                                           .content = std::string(content),
                                           .attachment = attachment,
                                           .context_chapter_ids = context_chapter_ids,
                                           .consult_template_id = consult_template_id,
                                           .consult_turn_hints = turn_hints,
                                           .settings = settings,
                                           .supervisor_parent_run_id = supervisor_parent_run_id,
                                           .thread_messages = history,
                                           .files = files,
                                           .operational_context = operational_context},
      std::move(progress));
  if (!session) return core::fail(session.error());
  // A check that stops the turn before any call (no chapter for a skill that
  // needs one) is said in words, and nothing is stored.
  if (core::find_key(*session, "error") != nullptr) return core::fail(blocked_turn_text(*session));

  // A retry of a message the thread already ends with keeps that one copy.
  if (!history_read->already_stored) {
    const Json user_message{{"id", make_timestamped_id("chat-msg")},
                            {"threadId", std::string(thread_id)},
                            {"role", "user"},
                            {"content", stored_text},
                            {"createdAt", started_at}};
    if (auto stored = db::append_chat_message(db, user_message); !stored) return core::fail(stored.error());
  }
  std::optional<std::string_view> template_id;
  if (consult_template_id && !consult_template_id->empty()) template_id = *consult_template_id;
  auto titled = title_thread_from_first_message(db, thread_id, stored_text, template_id);
  if (!titled) return core::fail(titled.error());

  const auto turn_began = std::chrono::steady_clock::now();
  Json request{{"projectId", std::string(project_id)},
               {"projectType", std::string(project_type)},
               {"projectPath", std::string(project_path)},
               {"threadId", std::string(thread_id)},
               {"userMessage", std::string(content)},
               {"settings", settings},
               {"files", files},
               {"operationalContext", operational_context},
               {"attachment", core::value_or_null(attachment)},
               {"contextChapterIds", core::value_or_null(context_chapter_ids)},
               {"consultTemplateId", core::value_or_null(consult_template_id)},
               {"threadHistory", history},
               {"attachRunId", core::value_or_null(attach_run_id)},
               {"supervisorParentRunId", core::value_or_null(supervisor_parent_run_id)},
               {"consultTurnHints", core::value_or_null(turn_hints)}};
  if (const Json* state = core::find_key(*session, "state")) {
    request["consultGraphState"] = *state;
    const Json* payload = core::find_key(*state, "worker_payload");
    if (const Json* precompile = payload ? core::find_key(*payload, "consultGraphPrecompile") : nullptr) {
      request["consultGraphPrecompile"] = *precompile;
    }
  }

  if (!telemetry::is_native_provider_http_enabled(db)) {
    return core::fail(std::string(telemetry::kNativeProviderHttpDisabledText));
  }
  const Json* precompile = core::find_key(request, "consultGraphPrecompile");
  running.watch(precompile ? core::string_at(*precompile, "runId").value_or("") : std::string());
  auto turn = run_consult_graph_turn(std::move(request), db, running.flag());
  if (!turn) return core::fail(turn.error());
  const auto duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - turn_began).count();

  const Json& result = *turn;
  const bool blocked = core::bool_at(result, "blocked") == true;
  const bool aborted = core::bool_at(result, "aborted") == true;
  const std::string display_text = chat_reply_display_text(result);
  if (!blocked && !display_text.empty()) {
    const Json* manifest = core::find_key(result, "contextManifest");
    const Json reply{{"id", make_timestamped_id("chat-msg")},
                     {"threadId", std::string(thread_id)},
                     {"role", "assistant"},
                     {"content", display_text},
                     {"runId", core::string_at(result, "runId").value_or("")},
                     {"contextManifest", manifest ? *manifest : Json::object()},
                     {"harness", summarize_chat_harness(result, aborted)},
                     {"createdAt", core::get_unix_time_ms()}};
    if (auto stored = db::append_chat_message(db, reply); !stored) return core::fail(stored.error());
  }
  // A turn that ended without an answer keeps its sentence in the thread, so
  // the writer still reads why after a restart, with what a retry sends again.
  if (blocked && !aborted && display_text.empty()) {
    const Json retry{{"contextChapterIds", core::value_or_null(context_chapter_ids)},
                     {"consultTemplateId", core::value_or_null(consult_template_id)},
                     {"attachment", core::value_or_null(attachment)}};
    const Json outcome{{"id", make_timestamped_id("chat-msg")},
                       {"threadId", std::string(thread_id)},
                       {"role", "assistant"},
                       {"content", core::string_at(result, "error").value_or("")},
                       {"runId", core::string_at(result, "runId").value_or("")},
                       {"harness", no_answer_harness(result, retry)},
                       {"createdAt", core::get_unix_time_ms()}};
    if (auto stored = db::append_chat_message(db, outcome); !stored) return core::fail(stored.error());
  }
  if (auto recorded = record_chat_run_trace(db, project_id, settings, result, turn_status(aborted, blocked),
                                            started_at, duration_ms);
      !recorded) {
    return core::fail(recorded.error());
  }
  Json answer{{"success", true}, {"result", result}};
  if (*titled) answer["thread"] = std::move(**titled);
  return answer;
}

}  // namespace talmosk::chat
