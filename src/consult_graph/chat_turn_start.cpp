/*
 * Starts a consult session for a chat turn. The function maps the chat command's gathered inputs
 * onto the session start input and keeps a progress sink installed on this thread while the
 * session runs to its first stop. Caller-given turn hints take precedence over hints built from
 * chapter ids. JSON-null context values are turned into absent ones.
 */
#include "consult_graph/chat_turn_start.hpp"

#include "consult_graph/engine.hpp"

namespace talmosk::consult_graph {

using core::Json;

std::optional<Json> build_chapter_ids_attachment(const std::optional<std::vector<std::string>>& context_chapter_ids) {
  // A missing list and an empty list both give no hints.
  if (!context_chapter_ids || context_chapter_ids->empty()) return std::nullopt;
  return Json{{"chapterIds", *context_chapter_ids}};
}

namespace {

// JSON null never enters the start input: it means absent there.
std::optional<Json> present_unless_null(Json value) {
  // The struct's defaults are an empty object or array, which stay present; only an explicit null
  // becomes absent.
  if (value.is_null()) return std::nullopt;
  return value;
}

}  // namespace

core::Result<Json> start_consult_session_for_chat_turn(db::AppDb& db, provider::ConsultProgressSink sink,
                                                       ChatTurnSessionInputs inputs) {
  // The sink must be installed before the start, so progress from every node of the run reaches
  // it.
  provider::install_consult_progress_sink(std::move(sink));
  // When the caller gave no turn hints, the context chapter ids become {"chapterIds": [...]}; the
  // ids are still passed separately below.
  std::optional<Json> hints = inputs.consult_turn_hints ? inputs.consult_turn_hints
                                                        : build_chapter_ids_attachment(inputs.context_chapter_ids);
  consult_compile::ConsultSessionStartInput input{.project_id = std::move(inputs.project_id),
                                                  .project_path = std::move(inputs.project_path),
                                                  .project_type = std::move(inputs.project_type),
                                                  .thread_id = std::move(inputs.thread_id),
                                                  .user_message = std::move(inputs.content),
                                                  .attachment = std::move(inputs.attachment),
                                                  .context_chapter_ids = std::move(inputs.context_chapter_ids),
                                                  .consult_template_id = std::move(inputs.consult_template_id),
                                                  .consult_turn_hints = std::move(hints),
                                                  .operational_context = present_unless_null(std::move(inputs.operational_context)),
                                                  .thread_history = present_unless_null(std::move(inputs.thread_messages)),
                                                  .settings = present_unless_null(std::move(inputs.settings)),
                                                  .files = present_unless_null(std::move(inputs.files)),
                                                  .supervisor_parent_run_id = std::move(inputs.supervisor_parent_run_id)};
  // With NodeFailure::in_result, a failing node comes back as the session result with `ok` false
  // and `error` set, not as an error.
  auto result = start_consult_session(db, std::move(input), NodeFailure::in_result);
  // The sink is cleared only after the result is held, so reports from the whole run reach it.
  provider::clear_consult_progress_sink();
  return result;
}

}  // namespace talmosk::consult_graph
