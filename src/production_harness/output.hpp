// The output harness: the records of one run, the language-name tests and
// locale pair ids that choose the language family, and the driver
// `run_output_harness`.
//
// A run checks one produced text (a translation, a revision or the suggested
// text of a chapter proposal) beside its source: the core checks first, then
// the checks of the target language's family, then the result assembly of
// issues.hpp, and returns a JSON report. No provider, file or database is
// touched, so the same input always gives the same report. Everything here is
// pure and may run on many threads at once; the input's texts and lists are
// borrowed for the length of the call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "production_harness/issues.hpp"

namespace talmosk::production_harness {

// ---- language names and locale pair ids ------------------------------------

// Each trims the name, lower-cases it fully, and compares: exactly "th" or
// containing "thai"; "en" or "english"; "de" or "german"/"deutsch"; "my"/"mm"
// or "burmese"/"myanmar".
bool is_thai_language_name(std::string_view name);
bool is_english_language_name(std::string_view name);
bool is_german_language_name(std::string_view name);
bool is_burmese_language_name(std::string_view name);

// The name a text shown to the writer or the model uses for a project's
// language: "Thai", "English", "German" or "Burmese" when one of the tests
// above holds (so "de" and "deutsch" read "German"), else the trimmed name
// as the project stores it; empty for a blank name.
std::string language_display_name(std::string_view name);

// The locale pair id (one of the ten built-in literary pairs) for a source and
// a target language name, by the first of ten ordered rules that holds; an
// empty source means English and an empty target Burmese. Not narrowed by
// TAL_MOSK_LOCALE_PAIRS.
std::optional<std::string_view> resolve_language_pair_profile(std::string_view language_from,
                                                              std::string_view language_to);

// ---- records ---------------------------------------------------------------

// Every caller passes these defaults.
struct OutputHarnessThresholds {
  double english_ratio_limit = 0.3;
  std::uint32_t min_words_for_ratio = 20;
  std::uint32_t paragraph_tolerance_percent = 10;
  std::uint32_t min_formal_endings = 3;
  std::uint32_t min_thai_polite_particles = 6;
};

struct OutputHarnessInput {
  std::optional<std::string> provider_finish_reason;
  std::string_view source_text;
  std::string_view output_text;
  std::string_view language_from;
  std::string_view language_to;
  std::string_view style;
  std::span<const std::string> do_not_rules;  // passed only for revision runs
  std::span<const core::Json> project_dictionary;
  std::span<const core::Json> characters;
  OutputHarnessThresholds thresholds;
  bool revise = false;
};

struct EnglishWordStats {
  std::uint64_t english_words = 0;  // words holding an ASCII letter
  std::uint64_t total_words = 0;
  double english_word_ratio = 0.0;  // 0 when there are no words
};

// The working record of one run: the two finding lists and the statistics.
struct OutputHarnessContext {
  HarnessIssueList issues;
  HarnessIssueList warnings;
  std::optional<std::string> provider_finish_reason;
  std::uint64_t source_chars = 0;  // characters of the trimmed source
  std::uint64_t output_chars = 0;  // characters of the trimmed output
  double output_to_source_ratio = 0.0;
  EnglishWordStats english_word_stats;
  std::uint64_t paragraph_count_delta = 0;
  std::uint64_t source_paragraphs = 0;
  std::uint64_t output_paragraphs = 0;
  bool revise = false;
};

OutputHarnessContext init_output_harness_context(std::string_view source_text, std::string_view output_text,
                                                 bool revise, std::optional<std::string> provider_finish_reason);

EnglishWordStats count_english_words(std::string_view text);

// The trimmed first element of the entry's "aliases" array when it is a
// non-blank string; nothing otherwise.
std::optional<std::string> first_character_alias(const core::Json& character);

// The text the Thai family reads for register cues: `style`, and when the
// dictionary has entries a line feed and a one-line rendering of them.
std::string build_register_text(std::string_view style, std::span<const core::Json> project_dictionary);

// One complete run: {"issues", "ok", "severity", "stats", "warnings"}.
core::Json run_output_harness(const OutputHarnessInput& input);

}  // namespace talmosk::production_harness
