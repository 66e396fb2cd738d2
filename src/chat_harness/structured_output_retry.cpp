/*
 * Decides whether a finished consult answer gets the one forced structured-output retry, and
 * builds the messages for that round. build_structured_output_retry resolves the turn's output
 * spec and judges the answer with evaluate_reply_for_skill_output. It asks for a retry only when
 * the turn is strict, the harness passed and no proposal of an expected kind was captured. On the
 * retry pass (structuredOutputRetryAttempt) it judges the provider's new text instead and never
 * asks again. structured_output_retry_text builds the retry prompt from retry_texts.
 */
#include "chat_harness/structured_output_retry.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "chat_harness/output_specs.hpp"
#include "chat_harness/retry_texts.hpp"
#include "chat_harness/skill_output.hpp"
#include "core/unicode.hpp"
#include "provider/dispatch/fake_provider.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

// Prefers the value at /consultGraphPrecompile/turnPlan/skillOutput, and falls back to the
// top-level turnPlanSkillOutput whenever any step of that path is missing.
const Json* skill_output_of(const Json& input) {
  const Json* precompile = core::find_key(input, "consultGraphPrecompile");
  const Json* plan = precompile != nullptr ? core::find_key(*precompile, "turnPlan") : nullptr;
  const Json* at_pointer = plan != nullptr ? core::find_key(*plan, "skillOutput") : nullptr;
  return at_pointer != nullptr ? at_pointer : core::find_key(input, "turnPlanSkillOutput");
}

// A tail that names a template id matches only that exact id. A tail without one matches when its
// expected kind is among the registered spec's expected proposal kinds.
bool tail_holds(const RetryTail& tail, const std::string& template_id, const ConsultOutputSpecManifest& registered) {
  if (!tail.template_id.empty()) return tail.template_id == template_id;
  const auto& kinds = registered.expected_proposal_kinds;
  return std::find(kinds.begin(), kinds.end(), tail.expected_kind) != kinds.end();
}

// Every return of build_structured_output_retry goes through here. The evaluation is taken by
// value so its members can be moved into the result.
Json result_of(const std::string& text, const std::string& provider, ReplyEvaluation evaluation, bool forced_retry) {
  return Json{{"assistantText", text},
              {"displayText", std::move(evaluation.display_text)},
              {"proposalCapture", std::move(evaluation.proposal_capture)},
              {"provider", provider},
              {"forcedRetry", forced_retry},
              {"responseHarness", std::move(evaluation.response_harness)}};
}

// The prior messages (kept only when they form an array), then the rejected answer as the
// assistant turn, then the retry demand as the user turn.
Json retry_messages(const Json& input, const std::string& answer, const std::optional<std::string>& template_id) {
  Json messages = Json::array();
  if (const Json* prior = core::find_key(input, "messages"); prior != nullptr && prior->is_array()) messages = *prior;
  messages.push_back(Json{{"role", "assistant"}, {"content", answer}});
  messages.push_back(Json{{"role", "user"}, {"content", structured_output_retry_text(template_id)}});
  return messages;
}

}  // namespace

std::string structured_output_retry_text(const std::optional<std::string>& template_id) {
  const RetryTexts& texts = retry_texts();
  // A missing or all-white-space id skips the registry lookup and uses a default-built spec.
  const std::string_view trimmed = template_id ? core::trim_white_space(*template_id) : std::string_view();
  const ConsultOutputSpecManifest registered =
      trimmed.empty() ? ConsultOutputSpecManifest{} : find_consult_output_spec(trimmed);
  if (!registered.strict_proposal_json) return fmt::format("{}", fmt::join(texts.short_form, "\n"));
  std::vector<std::string> lines = texts.full_form;
  // Only the first tail that holds is appended, so rule order in the texts decides which tail a
  // template gets. The id is compared here untrimmed.
  for (const RetryTail& tail : texts.tails) {
    if (tail_holds(tail, template_id.value_or(""), registered)) {
      lines.insert(lines.end(), tail.lines.begin(), tail.lines.end());
      break;
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

Json build_structured_output_retry(const Json& input) {
  const std::optional<std::string> template_id = core::string_at(input, "consultTemplateId");
  const std::optional<ConsultOutputSpecManifest> spec = resolve_skill_output_spec(template_id, skill_output_of(input));
  const bool strict = spec && spec->strict_proposal_json;
  const std::string user_message = core::string_at(input, "userMessage").value_or("");
  const Json manifest = core::copy_key_or(input, "manifest", Json::object());
  const Json world_bible = core::copy_key_or(input, "worldBible", Json{{"entries", Json::array()}});
  const std::string answer = core::string_at(input, "assistantText").value_or("");
  const std::string provider = core::string_at(input, "provider").value_or("none");

  // The first pass uses the strict display only when the turn is strict. A reply the harness
  // already rejected is left to that report and is never retried.
  ReplyEvaluation evaluation = evaluate_reply_for_skill_output(answer, strict, world_bible, user_message, manifest);
  const bool needs_retry = strict && core::bool_at(evaluation.response_harness, "ok") == true &&
                           !satisfies_expected_proposal_kinds(evaluation.proposal_capture, spec);
  if (!needs_retry) return result_of(answer, provider, std::move(evaluation), false);

  // Without a providerOutput object the first answer stands, still flagged forcedRetry so the
  // skill-output gate can block it.
  if (core::bool_at(input, "structuredOutputRetryAttempt") == true) {
    const Json* output = core::find_key(input, "providerOutput");
    if (output == nullptr || !output->is_object()) return result_of(answer, provider, std::move(evaluation), true);
    const std::string retry_answer = core::string_at(*output, "text").value_or("");
    const std::string retry_provider = core::string_at(*output, "provider").value_or("none");
    // Always judged strict, because only strict turns reach this point.
    return result_of(retry_answer, retry_provider,
                     evaluate_reply_for_skill_output(retry_answer, true, world_bible, user_message, manifest), true);
  }
  const Json* settings = core::find_key(input, "settings");
  // Settings reach the fake-provider check only when they are an object.
  const bool fake_provider = provider::is_fake_provider_enabled(settings != nullptr && settings->is_object() ? settings : nullptr);
  Json result = result_of(answer, provider, std::move(evaluation), true);
  // With the fake provider on, no round is requested, yet forcedRetry is still true. The gate
  // therefore treats this answer as having had its retry.
  if (!fake_provider) {
    result["needsStructuredOutputRetry"] = true;
    result["structuredOutputRetryMessages"] = retry_messages(input, answer, template_id);
  }
  return result;
}

}  // namespace talmosk::chat_harness
