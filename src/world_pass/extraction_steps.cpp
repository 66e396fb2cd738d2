/*
 * Runs the state side of the extraction loop. init_extraction_pass_state starts at attempt 0.
 * build_extraction_repair_prompt turns the state's attempt into either the plain prompt or a
 * repair prompt. apply_extraction_pass_output parses the provider's text and checks the proposals,
 * then hands everything to finish_extraction_attempt, which builds the next state. Parsing goes
 * through fence stripping, the object cut, optional salvage, a strict-or-JSON5 parse and
 * normalisation; any failure there becomes a blocked finding, not an error. Each call reads and
 * returns a whole state, and the returned state must feed the next prompt and apply calls.
 */
#include "world_pass/extraction_steps.hpp"

#include <algorithm>
#include <optional>

#include "core/regex.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "world_pass/answer_json.hpp"
#include "world_pass/extraction_answer.hpp"
#include "world_pass/extraction_prompt.hpp"
#include "world_pass/locale.hpp"
#include "world_pass/request_reading.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

constexpr std::string_view kNotJson = "World extraction response is not JSON.";
constexpr std::size_t kPreviousAnswerBytes = 6000;
constexpr double kExtractRepairTemperature = 0.15;

// The answer without a code fence around it (closed, or open to the end).
std::string strip_fences(std::string_view text) {
  // The match ignores case, so a "JSON" tag also matches, and $ binds only at the very end of the
  // already trimmed text.
  const core::RegexOptions options{.case_insensitive = true, .dot_all = true, .dollar_end_only = true};
  static const core::Regex closed = core::Regex::must_compile(R"(^```(?:json)?\s*([\s\S]*?)\s*```$)", options);
  static const core::Regex open = core::Regex::must_compile(R"(^```(?:json)?\s*([\s\S]*)$)", options);
  // The closed form is tried first because the open pattern would also match a closed fence and
  // keep the closing backticks in the result.
  for (const core::Regex* fence : {&closed, &open}) {
    if (auto match = fence->find(text)) return core::trimmed_text(match->group(text, 1));
  }
  return std::string(text);
}

// The first balanced object (strings and escapes tracked), else the text
// from the first "{" through the last "}".
std::optional<std::string> object_candidate(std::string_view text) {
  const std::size_t first = text.find('{');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t at = first; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string; braces
      // inside strings never change the depth.
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return std::string(text.substr(first, at - first + 1));
    }
  }
  // When no balanced object closes, as in a cut-off answer, the slice from the first to the last
  // brace is still tried, and its parse may then fail.
  const std::size_t last = text.rfind('}');
  if (last == std::string_view::npos || last < first) return std::nullopt;
  return std::string(text.substr(first, last - first + 1));
}

struct ParsedAnswer {
  std::vector<Json> proposals;
  std::optional<std::string> failure;
};

ParsedAnswer parse_answer(std::string_view answer) {
  const auto candidate = object_candidate(strip_fences(core::trim_white_space(answer)));
  if (!candidate) return {{}, std::string(kNotJson)};
  std::vector<std::string> candidates{*candidate};
  // The salvaged text becomes a second candidate only when salvage changed something. The two
  // candidates are sorted, so they are tried in the byte order of their texts.
  if (std::string salvaged = salvage_extraction_json(*candidate); salvaged != *candidate) {
    candidates.push_back(std::move(salvaged));
    std::sort(candidates.begin(), candidates.end());
  }
  std::string last_error;
  for (const std::string& text : candidates) {
    auto parsed = parse_json_or_json5(text);
    if (!parsed) {
      last_error = parsed.error();
      continue;
    }
    const Json* proposals = core::find_key(*parsed, "proposals");
    // A parsed value without a proposals array is skipped without recording an error, so
    // last_error only ever holds a parse error.
    if (proposals == nullptr || !proposals->is_array()) continue;
    auto normalized = normalize_extraction_proposals(*proposals);
    // A normalisation error ends the search at once, and the other candidate is not tried.
    if (!normalized) return {{}, normalized.error()};
    return {std::move(*normalized), std::nullopt};
  }
  return {{}, "World extraction returned invalid JSON (" + last_error +
                  "). Retry one chapter at a time or run extract again."};
}

}  // namespace

// The request is not read, and a fresh run id is drawn on every call.
Json init_extraction_pass_state(const Json& /*request*/) {
  const Json state = {{"runId", core::new_uuid_v4()},
                      {"attempt", 0},
                      {"lastProposals", Json::array()},
                      {"lastHarness", {{"ok", false}, {"issues", Json::array()}, {"warnings", Json::array()}}},
                      {"previousJson", ""},
                      {"jsonSalvaged", false},
                      {"provider", "none"},
                      {"repairMeta", {{"exhausted", false}, {"residualCodes", Json::array()}, {"extractAttempts", 0}}}};
  return {{"ok", true}, {"state", state}};
}

core::Result<Json> build_extraction_repair_prompt(const Json& request) {
  const Json* state = core::find_key(request, "state");
  if (state == nullptr) return core::fail("Extract pass prompt missing state.");
  const WorldLocale locale = resolve_world_locale(request);
  const ExtractionPromptTexts base =
      build_world_extraction_prompt(request, locale, build_extraction_style_guidance(request));
  // A missing or invalid attempt counts as 0, which gives the plain prompt.
  const std::int64_t attempt = non_negative_integer_at(*state, "attempt").value_or(0);
  Json result = {{"ok", true}};
  if (const auto run_id = core::string_at(*state, "runId")) result["runId"] = *run_id;
  if (attempt == 0) {
    result["prompt"] = {{"systemPrompt", base.system_prompt},
                        {"userPrompt", base.user_prompt},
                        {"promptVersion", kExtractionPromptVersion}};
    return result;
  }
  const std::vector<std::string> lines =
      format_extraction_repair_issue_lines(select_blocked_harness_issues(core::find_key_path(*state, "/lastHarness/issues")));
  const std::string issues =
      lines.empty() ? std::string(world_pass_text("/extractPrompt/repairNoIssues")) : core::join_texts(lines, "\n");
  const std::string previous_answer = core::string_at(*state, "previousJson").value_or("");
  // The cut keeps whole characters: half a character would make the next
  // request body invalid UTF-8.
  std::string previous(core::prefix_bytes_on_boundary(previous_answer, kPreviousAnswerBytes));
  // A 7000-byte answer keeps at most its first 6000 bytes plus the truncation marker; an answer
  // within the limit is sent whole.
  if (previous.size() < previous_answer.size()) previous += world_pass_text("/extractPrompt/truncated");
  std::string system = base.system_prompt;
  system += world_pass_template("/extractPrompt/repairSystem", {{"attempt", std::to_string(attempt)}});
  std::string user = base.user_prompt;
  user += world_pass_text("/extractPrompt/repairIssuesLabel");
  user += issues;
  user += world_pass_text("/extractPrompt/repairPreviousLabel");
  user += previous;
  result["prompt"] = {{"systemPrompt", std::move(system)},
                      {"userPrompt", std::move(user)},
                      {"promptVersion", kExtractionPromptVersion}};
  // Only repair prompts set a temperature; the plain prompt leaves the provider call's default in
  // place.
  result["temperature"] = kExtractRepairTemperature;
  return result;
}

std::vector<std::string> format_extraction_repair_issue_lines(const std::vector<const Json*>& issues) {
  std::vector<std::string> lines;
  for (const Json* issue : issues) {
    // Non-object issues are skipped; a missing code or message is filled in as an empty text.
    if (!issue->is_object()) continue;
    lines.push_back(world_pass_template("/extractPrompt/repairIssueLine",
                                        {{"code", core::string_at(*issue, "code").value_or("")},
                                         {"message", core::string_at(*issue, "message").value_or("")}}));
  }
  return lines;
}

Json finish_extraction_attempt(const Json& previous_state, const Json& provider_output, std::vector<Json> proposals,
                               WorldHarnessResult check, const std::string& answer_text) {
  const auto previous = non_negative_integer_at(previous_state, "attempt");
  // A missing or invalid previous attempt restarts the count at 1.
  const std::int64_t attempt = previous ? *previous + 1 : 1;
  Json kept = Json::array();
  // An answer with no proposals, including one that could not be parsed, keeps the previous
  // round's lastProposals, so a bad last round does not lose earlier proposals.
  if (!proposals.empty()) {
    for (Json& proposal : proposals) kept.push_back(std::move(proposal));
  } else {
    kept = array_or_empty(previous_state, "lastProposals");
  }
  Json repair_meta = {{"exhausted", false}, {"residualCodes", Json::array()}, {"extractAttempts", attempt}};
  // Exhaustion needs both the limit and a failing check: previous attempt 2 with a blocked check
  // gives attempt 3, exhausted true and shouldContinue false.
  if (attempt >= kExtractAttemptLimit && !check.ok) {
    const std::vector<std::string> codes = collect_blocked_issue_codes(check);
    repair_meta["exhausted"] = true;
    repair_meta["residualCodes"] = codes;
    // The max-attempts warning is added only when there are blocked codes to report.
    if (!codes.empty()) {
      check.warnings.push_back({std::string(kMaxAttemptsCode), std::string(kSeverityWarning),
                                std::string(world_pass_text("/exhausted/extract"))});
    }
  }
  const Json* run_id = core::find_key(previous_state, "runId");
  const Json state = {{"runId", run_id ? *run_id : Json(core::new_uuid_v4())},
                      {"attempt", attempt},
                      {"lastProposals", std::move(kept)},
                      {"lastHarness", world_harness_result_to_json(check)},
                      {"previousJson", answer_text},
                      {"jsonSalvaged", core::bool_at(previous_state, "jsonSalvaged").value_or(false)},
                      {"provider", core::string_at(provider_output, "provider").value_or("none")},
                      {"repairMeta", std::move(repair_meta)}};
  return {{"ok", true}, {"state", state}, {"shouldContinue", attempt < kExtractAttemptLimit && !check.ok}};
}

core::Result<Json> apply_extraction_pass_output(const Json& request) {
  const Json* state = core::find_key(request, "state");
  if (state == nullptr) return core::fail("Extract pass apply missing state.");
  const Json* provider_output = core::find_key(request, "providerOutput");
  if (provider_output == nullptr) return core::fail("Extract pass apply missing providerOutput.");
  const WorldLocale locale = resolve_world_locale(request);
  const std::string source_text = core::string_at(request, "sourceText").value_or("");
  const std::optional<std::string> translated = core::string_at(request, "translatedText");
  // translatedText is read as optional, so a null draft and a string draft stay distinct for the
  // target requirement and the check.
  const bool require_target =
      locale_requires_target_at_pending(locale, translated, core::bool_at(request, "requireTargetAtPending"));
  const std::string answer = core::string_at(*provider_output, "text").value_or("");
  ParsedAnswer parsed = parse_answer(answer);
  WorldHarnessResult check;
  // An unusable answer becomes a blocked finding that carries the parse message. Its empty
  // proposal list makes the next state keep the earlier proposals, and the attempt still counts.
  if (parsed.failure) {
    check.issues.push_back(make_world_issue("world.extract.invalid_json", kSeverityBlocked, {{"error", *parsed.failure}}));
    check.ok = false;
  } else {
    check = check_world_extraction_proposals(source_text, parsed.proposals, locale, require_target, translated);
  }
  return finish_extraction_attempt(*state, *provider_output, std::move(parsed.proposals), std::move(check), answer);
}

}  // namespace talmosk::world_pass
