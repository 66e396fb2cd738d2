/*
 * Runs the output checks that do not depend on the target language. They read counts already
 * measured in OutputHarnessContext and append blocked issues or warnings to its lists.
 * run_core_output_checks calls them in a fixed order, and the context's revise flag switches off
 * those that compare against the source. Source and output are normalised lazily through
 * HarnessNormalizedOnce, so each text is normalised at most once per run.
 * find_missing_world_targets, is_world_target_missing and describe_truncation expose parts of the
 * same logic to other callers.
 */
#include "production_harness/core_output.hpp"

#include <cstring>

#include <fmt/format.h>

#include "core/regex.hpp"
#include "core/unicode.hpp"
#include "production_harness/patterns.hpp"
#include "production_harness/text.hpp"

namespace talmosk::production_harness {
namespace {

using core::Json;

// Below this many code points of trimmed source, the short-ratio and truncation checks raise
// nothing.
constexpr std::size_t kMinSourceCharsForLength = 400;
// How many code points from the start of the normalised source the echo check looks for in the
// output.
constexpr std::size_t kEchoSpanChars = 80;

// memmem rather than std::string_view::find: find stops at every byte that
// equals the needle's first one, and in Burmese or Thai text that is the lead
// byte of nearly every character.
const char* find_bytes(std::string_view haystack, std::string_view needle, std::size_t from = 0) {
  // A start past the end finds nothing. A start equal to the size with an empty needle gives the
  // end pointer.
  if (from > haystack.size()) return nullptr;
  // An empty needle matches at `from`, so contains() is true for an empty needle.
  if (needle.empty()) return haystack.data() + from;
  return static_cast<const char*>(memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size()));
}

bool contains(std::string_view haystack, std::string_view needle) { return find_bytes(haystack, needle) != nullptr; }

// Non-overlapping occurrences of a non-empty `needle`, left to right.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
  std::size_t occurrences = 0;
  for (const char* at = find_bytes(haystack, needle); at != nullptr;
       at = find_bytes(haystack, needle, static_cast<std::size_t>(at - haystack.data()) + needle.size())) {
    ++occurrences;
  }
  return occurrences;
}

// A text's normalised form, made on first use and kept for the rest of the run.
class HarnessNormalizedOnce {
 public:
  // Holds only a view, so the text must outlive this object. The instances here view input fields
  // or function parameters that do.
  explicit HarnessNormalizedOnce(std::string_view text) : text_(text) {}
  const std::string& get() {
    // An empty normalised result is cached too, because the optional tells "not yet made" apart
    // from "empty".
    if (!normalized_) normalized_ = normalize_harness_text(text_);
    return *normalized_;
  }

 private:
  std::string_view text_;
  std::optional<std::string> normalized_;
};

// The second half of the missing-target test, once the raw output lacks the term.
bool target_missing_from_normalized(std::string_view normalized_output, std::string_view trimmed_target) {
  // A target that normalises to nothing counts as missing: the raw search has already failed and
  // nothing is left to look for.
  const std::string normalized_target = normalize_harness_text(trimmed_target);
  return normalized_target.empty() || !contains(normalized_output, normalized_target);
}

std::vector<Json> collect_missing_world_targets(std::span<const Json> project_dictionary,
                                                std::string_view normalized_source, std::string_view output_text,
                                                HarnessNormalizedOnce& normalized_output) {
  std::vector<Json> missing;
  for (const Json& entry : project_dictionary) {
    // Only entries whose mustKeep is a JSON true are checked. A string "true" or a missing key
    // skips the entry.
    const Json* must_keep = core::find_key(entry, "mustKeep");
    if (must_keep == nullptr || !must_keep->is_boolean() || !must_keep->get<bool>()) continue;
    const auto target = core::string_at(entry, "targetTerm");
    // The limit is 2 bytes after trimming, so a single Burmese character, which takes 3 bytes,
    // still qualifies.
    if (!target || core::trim_white_space(*target).size() < 2) continue;
    const auto source = core::string_at(entry, "sourceTerm");
    if (!source) continue;
    const std::string normalized_term = normalize_harness_text(*source);
    // The source term must occur in the normalised source, or the entry is skipped.
    if (normalized_term.empty() || !contains(normalized_source, normalized_term)) continue;
    const std::string_view trimmed_target = core::trim_white_space(*target);
    // Raw byte match first; only a miss falls through to the normalised comparison.
    if (contains(output_text, trimmed_target)) continue;
    // The output is normalised only when a term needs it, and then once.
    if (target_missing_from_normalized(normalized_output.get(), trimmed_target)) missing.push_back(entry);
  }
  return missing;
}

void check_world_targets(const OutputHarnessInput& input, HarnessNormalizedOnce& normalized_source,
                         HarnessNormalizedOnce& normalized_output, HarnessIssueList& issues) {
  // normalized_source.get() normalises the source even when the dictionary is empty.
  const std::vector<Json> missing = collect_missing_world_targets(input.project_dictionary, normalized_source.get(),
                                                                  input.output_text, normalized_output);
  if (missing.empty()) return;
  // Only entries that have an id add one, so missingCount can be larger than the length of
  // missingTermIds.
  std::vector<std::string> source_terms;
  Json ids = Json::array();
  for (const Json& entry : missing) {
    source_terms.push_back(core::string_at(entry, "sourceTerm").value_or(""));
    if (const Json* id = core::find_key(entry, "id")) ids.push_back(*id);
  }
  issues.push_back(make_blocked_harness_issue(
      "H_OUT_WORLD_TARGET_MISSING",
      fmt::format("Confirmed world target term(s) missing from output: {}.", list_first_three(source_terms)),
      Json{{"missingTermIds", ids}, {"missingCount", missing.size()}}));
}

void check_name_repetition(std::string_view output_text, std::span<const std::string> aliases,
                           HarnessIssueList& warnings) {
  // Aliases are taken in the order given. Each raises at most one warning, and scanning stops
  // after three warnings in all.
  const std::vector<std::string_view> paragraphs = split_paragraphs(output_text);
  std::size_t recorded = 0;
  std::string window;
  for (const std::string& alias : aliases) {
    if (recorded == 3) break;
    if (alias.size() < 2) continue;
    // An alias without a line feed never spans the "\n" that joins a window's
    // two paragraphs, so the window holds what each paragraph holds alone.
    const bool counts_per_paragraph = alias.find('\n') == std::string::npos;
    // A sliding window over paragraphs i and i+1, where in_next carries the next paragraph's count
    // forward so each paragraph is counted once. Example: counts 1, 2, 0 give window sums 3, 2, 0,
    // so the first window warns.
    std::size_t in_next = paragraphs.empty() || !counts_per_paragraph ? 0 : count_occurrences(paragraphs[0], alias);
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      std::size_t occurrences = 0;
      if (counts_per_paragraph) {
        const std::size_t in_this = in_next;
        in_next = i + 1 < paragraphs.size() ? count_occurrences(paragraphs[i + 1], alias) : 0;
        occurrences = in_this + in_next;
      } else {
        // An alias containing a line feed may straddle the join, so the two paragraphs are joined
        // with '\n' and searched as one string.
        window.assign(paragraphs[i]);
        if (i + 1 < paragraphs.size()) {
          window += '\n';
          window += paragraphs[i + 1];
        }
        occurrences = count_occurrences(window, alias);
      }
      // More than two mentions within two adjacent paragraphs warns, and that alias is not scanned
      // further.
      if (occurrences > 2) {
        warnings.push_back(make_warning_harness_issue(
            "H_OUT_NAME_REPETITION", fmt::format("Possible mechanical character-name repetition near '{}'.", alias),
            Json{{"alias", alias}}));
        ++recorded;
        break;
      }
    }
  }
}

void check_paragraph_drift(const OutputHarnessInput& input, const OutputHarnessContext& context,
                           HarnessIssueList& issues) {
  const std::uint32_t tolerance = input.thresholds.paragraph_tolerance_percent;
  // allowed_paragraph_delta turns the tolerance percent of the source paragraph count into a
  // count. A delta equal to the allowance passes.
  const std::uint64_t allowed = allowed_paragraph_delta(context.source_paragraphs, tolerance);
  if (context.paragraph_count_delta <= allowed) return;
  issues.push_back(make_blocked_harness_issue(
      "H_OUT_PARAGRAPH_DRIFT",
      fmt::format("Paragraph structure changed beyond {}% tolerance: {} paragraph difference from source, allowed {}.",
                  tolerance, context.paragraph_count_delta, allowed),
      Json{{"paragraphCountDelta", context.paragraph_count_delta},
           {"allowedParagraphDifference", allowed},
           {"tolerancePercent", tolerance}}));
}

void check_paragraph_shortfall(const OutputHarnessContext& context, HarnessIssueList& warnings) {
  const std::uint64_t source = context.source_paragraphs;
  const std::uint64_t output = context.output_paragraphs;
  // Only a warning; the blocking paragraph-count test is check_paragraph_drift.
  if (!is_paragraph_shortfall(source, output)) return;
  warnings.push_back(make_warning_harness_issue(
      "H_OUT_PARAGRAPH_SHORTFALL",
      fmt::format("Output may have dropped {} source paragraph(s) ({}/{}); check worldbuilding or culture exposition "
                  "was not treated as optional.",
                  source - output, output, source),
      Json{{"dropped", source - output}, {"sourceParagraphs", source}, {"outputParagraphs", output}}));
}

void check_token_limit(const std::optional<std::string>& finish_reason, HarnessIssueList& issues) {
  // When no finish reason was reported, nothing is raised.
  if (!finish_reason) return;
  // A case-insensitive substring test, so "MAX_TOKENS", "length" and "max_output_tokens" all
  // block.
  const std::string lowered = core::to_lower_ascii(*finish_reason);
  if (!contains(lowered, "length") && !contains(lowered, "max") && !contains(lowered, "token")) return;
  issues.push_back(make_blocked_harness_issue(
      "H_OUT_TOKEN_LIMIT", fmt::format("Provider reported a token-limit finish reason: {}.", *finish_reason),
      Json{{"finishReason", *finish_reason}}));
}

}  // namespace

std::vector<Json> find_missing_world_targets(std::span<const Json> project_dictionary,
                                             std::string_view normalized_source, std::string_view output_text) {
  HarnessNormalizedOnce normalized_output(output_text);
  return collect_missing_world_targets(project_dictionary, normalized_source, output_text, normalized_output);
}

bool is_world_target_missing(std::string_view output_text, const Json& entry) {
  const std::string target = core::string_at(entry, "targetTerm").value_or("");
  const std::string_view trimmed = core::trim_white_space(target);
  if (contains(output_text, trimmed)) return false;
  return target_missing_from_normalized(normalize_harness_text(output_text), trimmed);
}

void check_style_do_not_rules(std::string_view output_text, std::span<const std::string> do_not_rules,
                              HarnessIssueList& warnings, std::size_t limit) {
  // Blank output or no rules: nothing to test.
  if (do_not_rules.empty() || core::trim_white_space(output_text).empty()) return;
  // Both sides get full Unicode lower-casing. A rule matches when its text appears anywhere in the
  // output as a plain substring.
  const std::string lowered_output = core::to_lower_full(output_text);
  std::size_t raised = 0;
  for (const std::string& rule : do_not_rules) {
    // `limit` counts warnings raised, not rules examined; run_core_output_checks passes 3.
    if (raised >= limit) break;
    if (!contains(lowered_output, core::to_lower_full(rule))) continue;
    warnings.push_back(make_warning_harness_issue(
        "H_OUT_STYLE_DO_NOT", "Style Bible do-not rule may be violated: " + rule, Json{{"rule", rule}}));
    ++raised;
  }
}

namespace {

std::optional<std::string> describe_measured_truncation(std::uint64_t source_chars, std::uint64_t output_chars,
                                                        std::uint64_t source_paragraphs,
                                                        std::uint64_t output_paragraphs) {
  // Coverage is output code points over source code points. Three tests run in order and the first
  // hit wins: below 0.32 on its own; below 0.55 with a paragraph shortfall; below 0.65 with at
  // least 4 source paragraphs and at most half of them in the output.
  if (source_chars < kMinSourceCharsForLength) return std::nullopt;
  const double coverage = static_cast<double>(output_chars) / static_cast<double>(source_chars);
  const long long percent = whole_percent(coverage);
  // Example: 1000 source and 300 output code points give 0.30, which produces the first message.
  if (coverage < 0.32) {
    return fmt::format("Translation covers only {}% of source length ({} vs {} characters).", percent, output_chars,
                       source_chars);
  }
  if (is_paragraph_shortfall(source_paragraphs, output_paragraphs) && coverage < 0.55) {
    return fmt::format("Translation may be incomplete: {} fewer paragraph(s) than source and {}% of source length.",
                       source_paragraphs - output_paragraphs, percent);
  }
  // source_paragraphs / 2 is integer division, so with 5 source paragraphs the output fails at 2
  // or fewer.
  if (source_paragraphs >= 4 && output_paragraphs <= source_paragraphs / 2 && coverage < 0.65) {
    return fmt::format("Translation has {} paragraph(s) vs {} in source ({}% character coverage).", output_paragraphs,
                       source_paragraphs, percent);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> describe_truncation(std::string_view source_text, std::string_view output_text) {
  // Measures from the raw texts what a run context would hold: trimmed code point counts and
  // count_paragraphs on each text.
  const std::size_t source_chars = core::code_point_count(core::trim_white_space(source_text));
  // Returning early here skips counting the output and both paragraph totals for a short source.
  if (source_chars < kMinSourceCharsForLength) return std::nullopt;
  return describe_measured_truncation(source_chars, core::code_point_count(core::trim_white_space(output_text)),
                                      count_paragraphs(source_text), count_paragraphs(output_text));
}

void run_core_output_checks(const OutputHarnessInput& input, OutputHarnessContext& context,
                            std::span<const std::string> character_aliases) {
  static const core::Regex& prompt_leak = harness_pattern("prompt leak regex");
  // The trimmed form is used only for the empty test and the prompt-leak match; the other checks
  // see the untrimmed output.
  const std::string_view trimmed_output = core::trim_white_space(input.output_text);
  // On revision runs, world targets, short ratio, echo, truncation, paragraph drift and shortfall
  // are skipped. The empty, prompt-leak, do-not, name-repetition and token-limit checks still run.
  const bool translation = !context.revise;

  // Empty output blocks, but the run continues. The world-target check below is guarded by
  // output_chars.
  if (trimmed_output.empty()) {
    context.issues.push_back(make_blocked_harness_issue("H_OUT_EMPTY", "Translation output is empty."));
  }
  HarnessNormalizedOnce normalized_source(input.source_text);
  HarnessNormalizedOnce normalized_output(input.output_text);
  if (translation && context.output_chars != 0) {
    check_world_targets(input, normalized_source, normalized_output, context.issues);
  }
  // At 0.35 this only warns; the truncation check further down blocks below 0.32 coverage.
  if (translation && context.source_chars >= kMinSourceCharsForLength && context.output_to_source_ratio < 0.35) {
    context.warnings.push_back(make_warning_harness_issue(
        "H_OUT_SHORT_RATIO",
        fmt::format("Translation is much shorter than source: output/source character ratio {:.2f}.",
                    context.output_to_source_ratio),
        Json{{"outputToSourceRatio", context.output_to_source_ratio}}));
  }
  if (translation) {
    // The first kEchoSpanChars characters, when the normalised source has that many.
    const std::string_view echo_span = core::prefix_code_points(normalized_source.get(), kEchoSpanChars);
    // Both sides are compared in normalised form.
    if (core::code_point_count(echo_span) >= kEchoSpanChars && contains(normalized_output.get(), echo_span)) {
      context.warnings.push_back(
          make_warning_harness_issue("H_OUT_SOURCE_ECHO", "Translation appears to echo a long span of source text."));
    }
  }
  if (prompt_leak.is_match(trimmed_output)) {
    context.issues.push_back(make_blocked_harness_issue(
        "H_OUT_PROMPT_LEAK", "Translation output appears to include prompt headings or assistant commentary."));
  }
  check_style_do_not_rules(input.output_text, input.do_not_rules, context.warnings, 3);
  if (translation) {
    if (auto message = describe_measured_truncation(context.source_chars, context.output_chars,
                                                    context.source_paragraphs, context.output_paragraphs)) {
      context.issues.push_back(make_blocked_harness_issue("H_OUT_TRUNCATED", *message));
    }
  }
  // Runs only for styles that is_romance_or_drama accepts, and only when aliases were passed.
  if (is_romance_or_drama(input.style) && !character_aliases.empty()) {
    check_name_repetition(input.output_text, character_aliases, context.warnings);
  }
  if (translation) {
    check_paragraph_drift(input, context, context.issues);
    check_paragraph_shortfall(context, context.warnings);
  }
  // Uses the finish reason held in the context and runs on translation and revision alike.
  check_token_limit(context.provider_finish_reason, context.issues);
}

}  // namespace talmosk::production_harness
