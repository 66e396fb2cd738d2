/*
 * Finishes a chat act revise once the provider's reply is in. finalize_chat_act checks that the
 * session awaits a revise and picks its request (chatActRequest, else legacyActReviseRequest).
 * finalize_chapter_revise then works through these steps: read the request, load the first target
 * chapter, find the base text (translation or newest waiting proposal), capture the revision or
 * return a reprompt compile, run the review, and save a chapter proposal. Outcomes that end the
 * act set the state's `act` block and append "act" milestones to trace.nodeMilestones. Errors
 * returned as failures hand back no state, so the caller keeps its own copy.
 */
#include "chat_act/chapter_revise_finalize.hpp"

#include <cstdint>
#include <vector>

#include "chat_act/chapter_revise_capture.hpp"
#include "chat_act/context_revise_review.hpp"
#include "chat_act/document_values.hpp"
#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/pending_proposal_queries.hpp"
#include "db/pending_proposals.hpp"
#include "design_sessions/design_goal_nodes.hpp"
#include "project_host/chapters/chapter_selection.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "proposals/chapter_proposal_save.hpp"

namespace talmosk::chat_act {

using core::Json;
using core::OrderedJson;

namespace {

// Output token budget of a reprompt round when the prior compile has no usable `maxOutputTokens`.
constexpr std::uint64_t kDefaultRepromptOutputTokens = 8192;
// The detail of every "failed" milestone written by done_with_failure.
constexpr std::string_view kFinalizeFailed = "chat-act-finalize-failed";

// A template so one helper serves both Json and OrderedJson. A non-object, a missing key or a
// non-string value all give "".
template <class J>
std::string text_member_or_empty(const J& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->template get<std::string>();
}

// The chosen item's path: `relativePath`, else `storageRef`; "" when the key
// found holds no string or neither exists.
std::string item_path(const OrderedJson& item) {
  auto found = item.find("relativePath");
  if (found == item.end()) found = item.find("storageRef");
  if (found == item.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

bool chapter_id_is(const OrderedJson& item, std::string_view chapter_id) {
  const auto found = item.find("chapterId");
  return found != item.end() && found->is_string() && found->get_ref<const std::string&>() == chapter_id;
}

Json failure_act(std::string_view message) { return Json{{"ok", false}, {"error", message}}; }

// A failure here ends the act as done, not as an error: `act` becomes {ok false, error} and a
// "failed" milestone is appended. A non-object state gets neither.
ChatActFinalizeOutcome done_with_failure(Json state, std::string_view message) {
  if (state.is_object()) state["act"] = failure_act(message);
  return {.kind = ChatActFinalizeOutcome::Kind::done,
          .state = write_chat_act_milestone(std::move(state), "failed", kFinalizeFailed)};
}

// The prior compile's messages, then the reply and the reprompt.
Json build_reprompt_compile(const Json& prior, std::string_view reply_text, std::string_view chapter_id) {
  // `at` throws when `messages` is missing. finalize_chapter_revise calls this only after checking
  // it is a non-empty array.
  Json messages = prior.at("messages");
  messages.push_back(Json{{"role", "assistant"}, {"content", reply_text}});
  messages.push_back(Json{{"role", "user"}, {"content", build_chapter_revise_reprompt(chapter_id)}});
  // A prior budget of 4096 stays 4096; with no `maxOutputTokens` the round asks for 8192.
  const std::uint64_t tokens =
      non_negative_integer(core::find_key(prior, "maxOutputTokens")).value_or(kDefaultRepromptOutputTokens);
  // `runId` becomes "" when missing. The manifest and supervisor trace are carried over, as null
  // when absent.
  return Json{{"messages", std::move(messages)},
              {"runId", core::string_at(prior, "runId").value_or("")},
              {"maxOutputTokens", tokens},
              {"egressManifest", core::copy_key_or(prior, "egressManifest", nullptr)},
              {"supervisorTrace", core::copy_key_or(prior, "supervisorTrace", nullptr)}};
}

// The proposal id: the trace's `runId` when that key holds a string; when
// the key is missing, the session id; nothing when `runId` has another type.
std::optional<std::string> proposal_id_of(const Json& state) {
  const Json* trace = core::find_key(state, "trace");
  const Json* run_id = trace != nullptr ? core::find_key(*trace, "runId") : nullptr;
  // A trace holding {"runId": 7} yields no id at all, even when `sessionId` is present.
  if (run_id != nullptr) return run_id->is_string() ? std::optional(run_id->get<std::string>()) : std::nullopt;
  return core::string_at(state, "sessionId");
}

// Stores the provider's `metadata.otelTraceId`, trimmed, only when it is a non-blank string. A
// `trace` that is not an object is left alone.
void record_trace_id(Json& state, const Json& provider_output) {
  const Json* metadata = core::find_key(provider_output, "metadata");
  if (metadata == nullptr || !state.is_object()) return;
  const std::optional<std::string> id = core::string_at(*metadata, "otelTraceId");
  if (!id || core::is_blank(*id)) return;
  if (!state.contains("trace")) state["trace"] = Json::object();
  if (Json& trace = state["trace"]; trace.is_object()) trace["otelTraceId"] = core::trimmed_text(*id);
}

}  // namespace

core::Result<std::string> require_chat_act_request_text(const Json& request, std::string_view key) {
  std::string text = core::trimmed_string_at(request, key);
  if (text.empty()) return core::fail("chat act request missing " + std::string(key) + ".");
  return text;
}

Json write_chat_act_milestone(Json state, std::string_view status, std::optional<std::string_view> detail) {
  if (!state.is_object()) return state;
  // The trace is created with an empty list only when absent. An existing trace is never reshaped.
  if (!state.contains("trace")) state["trace"] = Json{{"nodeMilestones", Json::array()}};
  Json& trace = state["trace"];
  if (!trace.is_object()) return state;
  const auto milestones = trace.find("nodeMilestones");
  // The state comes back unchanged when `nodeMilestones` is missing or not an array.
  if (milestones == trace.end() || !milestones->is_array()) return state;
  Json milestone = {{"nodeId", "act"}, {"status", status}};
  if (detail) milestone["detail"] = *detail;
  milestones->push_back(std::move(milestone));
  return state;
}

std::string resolve_revise_base_text(db::AppDb& db, std::string_view project_id, const Json& chapter_row) {
  // A non-blank translation wins even when waiting proposals exist for the chapter.
  if (const auto translated = core::string_at(chapter_row, "translated"); translated && !core::is_blank(*translated)) {
    return core::trimmed_text(*translated);
  }
  auto items = db::list_pending_proposal_items(db, project_id);
  if (!items) return {};
  const std::string chapter_id = core::string_at(chapter_row, "id").value_or("");
  const OrderedJson* chosen = nullptr;
  std::string chosen_created_at;
  for (const OrderedJson& item : *items) {
    // Only chapter-kind items for this chapter are considered. Items whose status is "dismissed"
    // or "promoted" are skipped, and any other or missing status counts as waiting.
    if (text_member_or_empty(item, "kind") != "chapter" || !chapter_id_is(item, chapter_id)) continue;
    const auto status = item.find("status");
    if (status != item.end() && (*status == "dismissed" || *status == "promoted")) continue;
    std::string created_at = text_member_or_empty(item, "createdAt");
    // `createdAt` is compared as text. On a tie the item listed first stays chosen, and an item
    // without `createdAt` ("") wins only if no earlier item qualified.
    if (chosen == nullptr || created_at > chosen_created_at) {
      chosen = &item;
      chosen_created_at = std::move(created_at);
    }
  }
  if (chosen == nullptr) return {};
  // The second pass takes the first listed item that shares the chosen item's path and chapter and
  // has non-blank suggested text. That item can be a different row from the chosen one, and
  // statuses are not rechecked here.
  const std::string path = item_path(*chosen);
  for (const OrderedJson& item : *items) {
    if (item_path(item) != path || !chapter_id_is(item, chapter_id)) continue;
    const std::string text = text_member_or_empty(item, "suggestedText");
    if (!core::is_blank(text)) return core::trimmed_text(text);
  }
  return {};
}

std::uint64_t find_chapter_number(std::string_view project_path, std::string_view chapter_id) {
  auto rows = project_host::load_project_chapters(project_path);
  // A load failure or a non-array result falls back to position 1.
  if (!rows || !rows->is_array()) return 1;
  std::uint64_t position = 1;
  for (const Json& row : *rows) {
    const Json* id = core::find_key(row, "id");
    if (id != nullptr && id->is_string() && id->get_ref<const std::string&>() == chapter_id) return position;
    // Every row advances the position, whatever its shape, so the number matches the row's index
    // in the stored list plus one.
    ++position;
  }
  return 1;
}

core::Result<ChatActFinalizeOutcome> finalize_chat_act(db::AppDb& db, Json state, const Json& provider_output,
                                                       bool no_reprompt, const std::optional<Json>& prior_compile) {
  if (!design_sessions::chat_act_request_is_revise(state)) {
    return core::fail("Design session is not awaiting chat act finalize.");
  }
  const Json* request = core::find_key(state, "chatActRequest");
  // With neither key present, the request is null and the body fails on the missing projectPath.
  if (request == nullptr) request = core::find_key(state, "legacyActReviseRequest");
  Json copy = request != nullptr ? *request : Json(nullptr);
  return finalize_chapter_revise(db, std::move(state), provider_output, no_reprompt, prior_compile, std::move(copy));
}

core::Result<ChatActFinalizeOutcome> finalize_chapter_revise(db::AppDb& db, Json state, const Json& provider_output,
                                                             bool no_reprompt, const std::optional<Json>& prior_compile,
                                                             Json request) {
  auto project_path = require_chat_act_request_text(request, "projectPath");
  if (!project_path) return core::fail(project_path.error());
  auto project_id = require_chat_act_request_text(request, "projectId");
  if (!project_id) return core::fail(project_id.error());
  auto thread_id = require_chat_act_request_text(request, "threadId");
  if (!thread_id) return core::fail(thread_id.error());
  const Json* settings_found = core::find_key(request, "settings");
  if (settings_found == nullptr) return core::fail("chat act request missing settings.");
  const Json settings = *settings_found;
  // Only the first target chapter is revised. Further ids in `targetChapterIds` are ignored here.
  const std::vector<std::string> targets = string_elements(core::find_key(request, "targetChapterIds"));
  if (targets.empty()) return core::fail("No target chapters for context revise.");
  const std::string& chapter_id = targets.front();

  const std::string reply_text = core::string_at(provider_output, "text").value_or("");
  // Checked before the state is touched, so a cancelled reply returns an error with no milestone
  // written.
  if (core::bool_at(provider_output, "aborted") == true) return core::fail("Context revise cancelled.");
  record_trace_id(state, provider_output);
  // "started" is appended before the chapter load. Failures routed through done_with_failure then
  // show "started" followed by "failed", while core::fail returns drop this state.
  state = write_chat_act_milestone(std::move(state), "started");

  auto chapters = project_host::require_chapters_by_ids(*project_path, {chapter_id}, Json::array());
  if (!chapters) return core::fail(chapters.error());
  const project_host::SelectedChapter& chapter = chapters->front();
  // A row shaped like a stored chapter so resolve_revise_base_text can read `id` and `translated`
  // from it.
  const Json chapter_row = {{"id", chapter.id}, {"translated", chapter.translated}};
  const std::string base_text = resolve_revise_base_text(db, *project_id, chapter_row);
  if (core::is_blank(base_text)) {
    return done_with_failure(std::move(state), "Chapter has no saved translation or pending proposal to revise.");
  }

  const std::optional<ChapterReviseCapture> capture = capture_chapter_revise(reply_text, chapter_id);
  if (!capture) {
    // With `no_reprompt` a missing block ends the act as a failure instead of starting another
    // round.
    if (no_reprompt) return done_with_failure(std::move(state), "Model did not return a chapter_revise JSON block.");
    const Json* messages = prior_compile ? core::find_key(*prior_compile, "messages") : nullptr;
    // The reprompt is built on the prior compile's messages, so they must be a non-empty array.
    if (messages == nullptr || !messages->is_array() || messages->empty()) {
      return core::fail("Chat act reprompt missing compile messages.");
    }
    Json compile = build_reprompt_compile(*prior_compile, reply_text, chapter_id);
    // The reprompt outcome leaves `act` unset. Its "completed" milestone with detail
    // "await-chat-act-reprompt" marks that another provider round follows.
    return ChatActFinalizeOutcome{
        .kind = ChatActFinalizeOutcome::Kind::reprompt,
        .state = write_chat_act_milestone(std::move(state), "completed", "await-chat-act-reprompt"),
        .act_compile = std::move(compile)};
  }

  const std::uint64_t chapter_number = find_chapter_number(*project_path, chapter_id);
  // The review compares the captured text against the base text the revision started from, with
  // the chapter's original as source.
  auto review = run_context_revise_review(settings, *project_path, *project_id, chapter_id, chapter_number,
                                          chapter.original, base_text, capture->suggested_text);
  if (!review) return core::fail(review.error());
  const std::optional<std::string> quality_state = core::string_at(*review, "qualityState");
  // A missing `harnessBlocked` counts as false. The warning count stays empty unless the review
  // gives a non-negative integer.
  const bool harness_blocked = core::bool_at(*review, "harnessBlocked").value_or(false);
  const std::optional<std::uint64_t> warning_count =
      non_negative_integer(core::find_key(*review, "harnessWarningCount"));
  std::optional<Json> revision_debug;
  if (const Json* debug = core::find_key(*review, "revisionDebug")) revision_debug = *debug;

  proposals::ChapterProposalInboxRecord record;
  // May be empty: see proposal_id_of for when no id is found.
  record.proposal_id = proposal_id_of(state);
  record.project_id = *project_id;
  record.thread_id = *thread_id;
  record.chapter_id = chapter_id;
  record.source_text = chapter.original;
  record.suggested_text = capture->suggested_text;
  record.rationale = build_context_revise_summary(capture->rationale);
  record.compare_draft = base_text;
  record.production_task = "revise";
  record.quality_state = quality_state;
  record.harness_blocked = harness_blocked;
  record.harness_warning_count = warning_count;
  record.revise_origin = "context_consult";
  record.design_session_id = core::string_at(state, "sessionId");
  if (const Json* compile = core::find_key(state, "designCompile")) {
    if (const Json* notes = core::find_key(*compile, "notes")) record.design_notes = *notes;
  }
  auto saved = proposals::save_chapter_proposal_to_inbox(db, record, core::get_unix_time_ms());
  if (!saved) return core::fail(saved.error());
  // The saved item's `storageRef` is preferred over its `relativePath`, and null is used when it
  // has neither.
  Json proposal_path =
      core::copy_key_or(saved->item, "storageRef", core::copy_key_or(saved->item, "relativePath", nullptr));
  // A save that needed a retry is noted in the revision debug, starting from an empty object when
  // the review gave none.
  if (saved->retried) {
    revision_debug = db::mark_proposal_save_retried(revision_debug.value_or(Json::object()), true);
  }

  // An untitled chapter is named "Chapter" in the summary.
  const std::string title = chapter.title.empty() ? std::string("Chapter") : chapter.title;
  if (state.is_object()) {
    state["act"] =
        Json{{"ok", true},
             {"translation", capture->suggested_text},
             {"debug", revision_debug ? Json{{"revision", *revision_debug}} : Json(nullptr)},
             {"qualityState", core::text_or_null(quality_state)},
             {"proposalRelativePath", std::move(proposal_path)},
             {"assistantSummary", "\xE2\x80\x9C" + title + "\xE2\x80\x9D: chapter proposal saved for editor preview."},
             {"targetChapterId", chapter_id}};
  }
  // The success path's "completed" milestone carries detail "chat-act-revise-finalized",
  // distinguishing it from the reprompt hand-off.
  return ChatActFinalizeOutcome{
      .kind = ChatActFinalizeOutcome::Kind::done,
      .state = write_chat_act_milestone(std::move(state), "completed", "chat-act-revise-finalized")};
}

}  // namespace talmosk::chat_act
