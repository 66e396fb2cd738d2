// The one compile step of a consult turn: read scope, attach, system prompt,
// fitted history and final message list, then the compiled turn document
// with its context manifest and egress scan input.
#include <algorithm>
#include <optional>

#include "consult_compile/attach.hpp"
#include "consult_compile/data.hpp"
#include "consult_compile/session_input.hpp"
#include "consult_compile/stable_system.hpp"
#include "consult_compile/thread_budget.hpp"
#include "consult_compile/turn_messages.hpp"
#include "core/unicode.hpp"
#include "project_read_tools/read_tool_tables.hpp"
#include "project_read_tools/scope.hpp"
#include "provider/egress/context_egress_manifest.hpp"
#include "provider/egress/egress_scan_inputs.hpp"

namespace talmosk::consult_compile {
namespace {

using core::Json;

constexpr std::uint32_t kDefaultWindow = 128000;
constexpr std::uint32_t kDefaultOutputTokens = 8192;
constexpr std::uint32_t kCompactShellWindow = 8192;
constexpr std::uint64_t kRecentMessageLimit = 96;
constexpr std::string_view kToolEnvelopeVersion = "tal-mosk.tools.v1";

std::optional<std::string> language_code(const Json& read_scope, std::string_view key) {
  const Json* metadata = core::find_key(read_scope, "metadata");
  return metadata != nullptr ? core::string_at(*metadata, key) : std::nullopt;
}

std::vector<std::string> text_elements(const Json& object, std::string_view key) {
  std::vector<std::string> texts;
  for (const Json& item : array_member(object, key)) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::uint64_t prompt_prefix_stable_bytes(const std::vector<TurnMessage>& messages) {
  for (const TurnMessage& message : messages) {
    if (message.role == "system") return core::trim_white_space(message.content).size();
  }
  return 0;
}

// The envelope before any tool exchange. A prompt that tells the model to
// call the read tools declares them too: a model is never asked for calls
// that no request offers.
Json initial_tool_envelope(bool tools_promised) {
  Json envelope{{"rounds", Json::array()}, {"version", kToolEnvelopeVersion}};
  if (tools_promised) envelope["definitions"] = project_read_tools::agent_read_tool_definitions();
  return envelope;
}

}  // namespace

// The steps run in a fixed order: read scope, then attach bundle, then system prompt, then fitted
// history, then final messages, then the egress scan. Each step uses values from the ones before
// it. projectPath is added to files only when files is an object; a non-object value is passed on
// unchanged.
core::Result<Json> compile_consult_turn(const ConsultSessionStartInput& input, std::string_view run_id) {
  Json files = input.files.value_or(Json::object());
  if (files.is_object()) files["projectPath"] = input.project_path;
  // The read-scope loader substitutes defaults for anything unreadable, so
  // it has no error to pass on. The compile lists chapters and their status
  // but reads no chapter text, so none is loaded: a turn costs the same in a
  // long book.
  const project_read_tools::ProjectReadScope read_scope = project_read_tools::load_project_read_scope(
      input.project_path, input.project_id, &files, project_read_tools::ScopeChapterTexts{.only_ids = std::vector<std::string>{}});

  ConsultAttachInput attach_input;
  attach_input.project_id = input.project_id;
  // Any project type other than "original_writing" is treated as "translation".
  attach_input.project_type = input.project_type == "original_writing" ? "original_writing" : "translation";
  attach_input.thread_id = input.thread_id;
  attach_input.user_message = input.user_message;
  attach_input.settings = input.settings.value_or(Json::object());
  // This points at the local read scope, so it is valid only during this call.
  attach_input.read_scope = &read_scope;
  attach_input.attachment = input.attachment;
  attach_input.context_chapter_ids = input.context_chapter_ids;
  attach_input.consult_template_id = input.consult_template_id;
  attach_input.consult_turn_hints = input.consult_turn_hints;
  attach_input.thread_history = input.thread_history;
  const Json bundle = attach_consult_context(attach_input);

  const bool local_adapter = core::bool_at(bundle, "localAdapter").value_or(false);
  // A missing, negative or non-integer contextWindowTokens falls back to the 128000 default.
  const auto window = static_cast<std::uint32_t>(non_negative_integer_at(bundle, "contextWindowTokens").value_or(kDefaultWindow));
  const Json* orchestration_value = core::find_key(bundle, "consultOrchestration");
  // An absent orchestration becomes an empty object, so later lookups in it simply miss.
  const Json orchestration = orchestration_value != nullptr ? *orchestration_value : Json::object();
  const auto output_limit =
      static_cast<std::uint32_t>(non_negative_integer_at(orchestration, "maxOutputTokens").value_or(kDefaultOutputTokens));
  const Json turn_plan = core::copy_key(bundle, "turnPlan");
  const Json* user_for_model = core::find_key(bundle, "userMessageForModel");
  // The bundle's userMessageForModel is used when it is a string; otherwise the raw user message
  // from the input is used.
  const std::string user_message = user_for_model != nullptr && user_for_model->is_string()
                                       ? user_for_model->get<std::string>()
                                       : input.user_message;
  const std::string hints_block(text_member(bundle, "consultTurnHintsBlock"));
  std::vector<std::string> turn_blocks = text_elements(bundle, "userTurnBlocks");
  // Only string ids are counted.
  const std::size_t chapter_count = text_elements(bundle, "contextChapterIds").size();

  const std::optional<std::string> language_from = language_code(read_scope.document, "language_from");
  const std::optional<std::string> language_to = language_code(read_scope.document, "language_to");
  // The compact shell is chosen only for a local adapter whose window is 8192 or less. A local
  // adapter at 16000 and a non-local model at 4096 both get the default shell.
  const std::vector<std::string>& shell =
      local_adapter && window <= kCompactShellWindow ? compact_shell_blocks() : default_shell_blocks();
  const std::string system_text = compose_stable_system_prompt(language_from, language_to, local_adapter, shell, true);
  // "turn_hints" is listed only when the hints block has text other than white space, and only
  // after the system prompt is composed, so it shows up in the manifest but not in the system
  // text.
  if (!core::is_blank(hints_block)) turn_blocks.emplace_back("turn_hints");
  const Json compile_manifest = describe_prompt_shell(shell, turn_blocks, true);

  TurnMessagesInput messages_input;
  // History is parsed only when the thread history is present and is an array; otherwise the
  // input's default empty history is used.
  if (input.thread_history && input.thread_history->is_array()) {
    messages_input.history = parse_thread_history(*input.thread_history);
  }
  messages_input.system_text = system_text;
  messages_input.user_text = user_message;
  messages_input.context_window_tokens = window;
  messages_input.max_output_tokens = output_limit;
  messages_input.reserve_tokens = default_reserve_tokens(window);
  messages_input.recent_message_limit = kRecentMessageLimit;
  const TurnMessages history = compile_turn_messages(messages_input);

  // The system text, fitted history, user message and hints are assembled in that order, and
  // adjacent messages with the same role are then merged.
  const std::vector<TurnMessage> final_messages = merge_adjacent_same_role_messages(
      assemble_turn_messages(system_text, history.fit.messages, user_message, hints_block));

  const Json thread_history_budget{{"compacted", history.fit.compacted},
                                   {"compiledMessageCount", history.compiled_message_count},
                                   {"contextWindowTokens", window},
                                   {"droppedMessageCount", history.fit.dropped_message_count},
                                   {"estimatedHistoryTokens", history.fit.estimated_history_tokens},
                                   {"estimatedTotalInputTokens", history.fit.estimated_total_input_tokens},
                                   {"historyTokenBudget", history.fit.history_token_budget},
                                   {"modelMessageCount", history.fit.messages.size()}};
  const Json* project_type = core::find_key(read_scope.document, "projectType");
  const Json context_manifest{
      {"attachResolution", core::copy_key(bundle, "attachResolution")},
      {"chapterContextCount", chapter_count},
      {"compileManifest", compile_manifest},
      {"complexityRouteReason", core::copy_key(turn_plan, "complexityRouteReason")},
      {"consultComplexity", core::copy_key(turn_plan, "consultComplexity")},
      {"estimatedPromptChars", std::uint64_t{user_message.size() + hints_block.size() + system_text.size()}},
      {"projectId", input.project_id},
      {"projectType", project_type != nullptr ? *project_type : Json("translation")},
      {"promptPrefixStableBytes", prompt_prefix_stable_bytes(final_messages)},
      {"retrievalToolsUsed", Json::array()},
      {"scopePreflightRouteReason", core::copy_key(turn_plan, "scopePreflightRouteReason")},
      {"sections", Json::array()},
      {"styleBibleIncluded", false},
      {"threadHistoryBudget", thread_history_budget},
      {"worldBibleIncluded", false}};

  // Tools count as promised only when the chosen shell holds a "tool_protocol" block; the
  // envelope's definitions follow this.
  const bool tools_promised = std::find(shell.begin(), shell.end(), "tool_protocol") != shell.end();
  const Json tool_envelope = initial_tool_envelope(tools_promised);
  std::vector<provider::EgressProviderMessage> provider_messages;
  // The messages are converted once, and that one list feeds both the egress scan and the returned
  // list, so the text that is scanned is the same text that is sent.
  for (const TurnMessage& message : final_messages) provider_messages.push_back({message.role, message.content});
  const Json egress = provider::build_consult_egress_scan(run_id, input.supervisor_parent_run_id,
                                                          input.consult_template_id, provider_messages, tool_envelope);
  Json message_list = Json::array();
  for (const auto& message : provider_messages) message_list.push_back(provider::egress_message_json(message));

  Json compiled{{"blocked", false},
                {"compileOnly", true},
                {"compilePreflightApplied", false},
                {"contextManifest", context_manifest},
                {"egressManifest", core::copy_key(egress, "egressManifest")},
                {"maxOutputTokens", output_limit},
                {"messages", std::move(message_list)},
                {"ok", true},
                {"orchestrationHints", core::copy_key(orchestration, "orchestrationHints")},
                {"promptHarness", nullptr},
                {"providerToolEnvelope", tool_envelope},
                {"responseHarness", {{"issues", Json::array()}, {"ok", true}, {"warnings", Json::array()}}},
                {"runId", run_id},
                {"supervisorTrace", core::copy_key(egress, "supervisorTrace")},
                {"turnPlan", turn_plan}};
  // What a retry without the declared tools leaves out of the system prompt.
  if (tools_promised) {
    // toolProtocolText is set only when the block renders, and its text is trimmed.
    if (auto protocol = render_stable_system_block("tool_protocol", language_from, language_to, local_adapter)) {
      compiled["toolProtocolText"] = core::trimmed_text(*protocol);
    }
  }
  for (std::string_view key : {"modelLayerHints", "localAdapterHints"}) {
    // Each of these hint keys is copied only when orchestration holds it; an absent key is left
    // out of the result.
    if (const Json* value = core::find_key(orchestration, key)) compiled[std::string(key)] = *value;
  }
  return compiled;
}

}  // namespace talmosk::consult_compile
