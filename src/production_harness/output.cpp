/*
 * Drives one output harness run. init_output_harness_context measures the trimmed texts,
 * English-looking words and paragraphs. The core checks run next, with the first alias of each
 * character. Then the language names pick a locale pair profile through ten ordered rules, and
 * that profile, or else the target name alone, chooses a family of target-language checks. All
 * checks append to the context's issue and warning lists. Those lists become the result through
 * build_harness_result, and the statistics are attached last.
 */
#include "production_harness/output.hpp"

#include <array>

#include <fmt/format.h>

#include "core/unicode.hpp"
#include "production_harness/burmese.hpp"
#include "production_harness/core_output.hpp"
#include "production_harness/en_mm_editorial.hpp"
#include "production_harness/english_target.hpp"
#include "production_harness/german.hpp"
#include "production_harness/text.hpp"
#include "production_harness/thai.hpp"
#include "provider/client/locale_catalog.hpp"

namespace talmosk::production_harness {
namespace {

using core::Json;

std::string lowered_name(std::string_view name) { return core::to_lower_full(core::trim_white_space(name)); }

// The name is trimmed and fully lower-cased. It then matches an exact code, or any name containing
// one of the words. So " EN " matches "en", and "Swiss German" matches through "german".
bool name_matches(std::string_view name, std::initializer_list<std::string_view> exact,
                  std::initializer_list<std::string_view> contained) {
  const std::string lowered = lowered_name(name);
  for (std::string_view code : exact) {
    if (lowered == code) return true;
  }
  for (std::string_view word : contained) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

using NameTest = bool (*)(std::string_view);

// The ten rules in the order they are tried; the id of each is the built-in
// locale pair whose codes these are.
struct PairRule {
  NameTest source;
  NameTest target;
  std::string_view source_code;
  std::string_view target_code;
};

// The first rule whose two tests both hold wins. The order therefore decides the pair for a name
// that passes two tests, such as one containing both "english" and "german".
constexpr std::array<PairRule, 10> kPairRules{{
    {is_english_language_name, is_burmese_language_name, "en", "mm"},
    {is_english_language_name, is_thai_language_name, "en", "th"},
    {is_english_language_name, is_german_language_name, "en", "de"},
    {is_burmese_language_name, is_english_language_name, "mm", "en"},
    {is_burmese_language_name, is_thai_language_name, "mm", "th"},
    {is_thai_language_name, is_english_language_name, "th", "en"},
    {is_thai_language_name, is_burmese_language_name, "th", "mm"},
    {is_german_language_name, is_english_language_name, "de", "en"},
    {is_german_language_name, is_burmese_language_name, "de", "mm"},
    {is_burmese_language_name, is_german_language_name, "mm", "de"},
}};

std::string_view pair_id_for_codes(std::string_view source_code, std::string_view target_code) {
  for (const provider::LocalePair& pair : provider::kBuiltinLocalePairs) {
    if (pair.source_code == source_code && pair.target_code == target_code) return pair.id;
  }
  return {};  // every rule names a built-in pair
}

// One JSON value in the one-line diagnostic form the register text uses.
void render_debug_string(std::string& out, std::string_view text) {
  // This is a hand-written escape for the diagnostic form. It escapes quotes, backslashes and the
  // common whitespace controls by name.
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          // Bytes from 0x80 upward fail both tests whether char is signed or not, so they are
          // copied as they are and UTF-8 text survives intact.
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Each value is written as its type name wrapped around its contents, recursing through arrays and
// objects. Example: ["a", 1] becomes Array [String("a"), Number(1)].
void render_debug_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "Null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "Bool(true)" : "Bool(false)"; break;
    case Json::value_t::string:
      out += "String(";
      render_debug_string(out, value.get_ref<const std::string&>());
      out += ")";
      break;
    case Json::value_t::array: {
      out += "Array [";
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ", ";
        first = false;
        render_debug_value(out, element);
      }
      out += "]";
      break;
    }
    case Json::value_t::object: {
      out += "Object {";
      bool first = true;
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first) out += ", ";
        first = false;
        render_debug_string(out, member.key());
        out += ": ";
        render_debug_value(out, member.value());
      }
      out += "}";
      break;
    }
    default:  // numbers and anything else JSON can hold
      out += "Number(" + core::to_compact_json(value) + ")";
  }
}

enum class TargetFamily { None, Burmese, BurmeseEditorial, Thai, German, English };

// A resolved pair decides the family, and the target name is consulted only when no pair matched.
// For a pair, the literary English–Burmese id selects the editorial family, which adds checks on
// top of the Burmese ones.
TargetFamily family_for(std::optional<std::string_view> pair_id, std::string_view language_to) {
  if (pair_id) {
    if (*pair_id == "en-mm-literary") return TargetFamily::BurmeseEditorial;
    // The two characters after a three-character prefix are taken as the target code, so an id
    // shaped like "en-mm-literary" yields "mm". Any code other than mm, th or de falls to English.
    const std::string_view target = pair_id->substr(3, 2);
    if (target == "mm") return TargetFamily::Burmese;
    if (target == "th") return TargetFamily::Thai;
    if (target == "de") return TargetFamily::German;
    return TargetFamily::English;
  }
  if (is_burmese_language_name(language_to)) return TargetFamily::Burmese;
  if (is_thai_language_name(language_to)) return TargetFamily::Thai;
  if (is_german_language_name(language_to)) return TargetFamily::German;
  if (is_english_language_name(language_to)) return TargetFamily::English;
  return TargetFamily::None;
}

Json stats_json(const OutputHarnessContext& context) {
  Json stats = Json::object();
  stats["sourceChars"] = context.source_chars;
  stats["outputChars"] = context.output_chars;
  // Both ratios are rounded to thousandths only in the report. The checks themselves used the
  // unrounded values.
  stats["outputToSourceRatio"] = round_to_thousandths(context.output_to_source_ratio);
  stats["englishWordRatio"] = round_to_thousandths(context.english_word_stats.english_word_ratio);
  stats["englishWords"] = context.english_word_stats.english_words;
  stats["totalWords"] = context.english_word_stats.total_words;
  stats["paragraphCountDelta"] = context.paragraph_count_delta;
  stats["providerFinishReason"] = core::text_or_null(context.provider_finish_reason);
  return stats;
}

}  // namespace

bool is_thai_language_name(std::string_view name) { return name_matches(name, {"th"}, {"thai"}); }
bool is_english_language_name(std::string_view name) { return name_matches(name, {"en"}, {"english"}); }
bool is_german_language_name(std::string_view name) { return name_matches(name, {"de"}, {"german", "deutsch"}); }
bool is_burmese_language_name(std::string_view name) {
  return name_matches(name, {"my", "mm"}, {"burmese", "myanmar"});
}

// The tests run in a fixed order, so a name passing more than one test gets the first display
// name.
std::string language_display_name(std::string_view name) {
  if (is_thai_language_name(name)) return "Thai";
  if (is_burmese_language_name(name)) return "Burmese";
  if (is_german_language_name(name)) return "German";
  if (is_english_language_name(name)) return "English";
  return std::string(core::trim_white_space(name));
}

std::optional<std::string_view> resolve_language_pair_profile(std::string_view language_from,
                                                              std::string_view language_to) {
  std::string_view source = core::trim_white_space(language_from);
  std::string_view target = core::trim_white_space(language_to);
  // The defaults apply only after trimming, so a whitespace-only name also falls back to English
  // or Burmese.
  if (source.empty()) source = "English";
  if (target.empty()) target = "Burmese";
  for (const PairRule& rule : kPairRules) {
    // The pair id is looked up among the built-in locale pairs by its two codes.
    if (rule.source(source) && rule.target(target)) return pair_id_for_codes(rule.source_code, rule.target_code);
  }
  return std::nullopt;
}

EnglishWordStats count_english_words(std::string_view text) {
  EnglishWordStats stats;
  for (std::string_view word : harness_words(text)) {
    ++stats.total_words;
    // A word counts as English as soon as it holds one ASCII letter. So "3rd" counts, and a word
    // written only in Burmese or Thai script does not.
    for (const char c : word) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        ++stats.english_words;
        break;
      }
    }
  }
  if (stats.total_words > 0) {
    stats.english_word_ratio = static_cast<double>(stats.english_words) / static_cast<double>(stats.total_words);
  }
  return stats;
}

OutputHarnessContext init_output_harness_context(std::string_view source_text, std::string_view output_text,
                                                 bool revise, std::optional<std::string> provider_finish_reason) {
  OutputHarnessContext context;
  context.source_chars = core::code_point_count(core::trim_white_space(source_text));
  context.output_chars = core::code_point_count(core::trim_white_space(output_text));
  // An empty source leaves the ratio at 0 rather than dividing by zero.
  if (context.source_chars > 0) {
    context.output_to_source_ratio =
        static_cast<double>(context.output_chars) / static_cast<double>(context.source_chars);
  }
  context.english_word_stats = count_english_words(output_text);
  const std::uint64_t source_paragraphs = count_paragraphs(source_text);
  const std::uint64_t output_paragraphs = count_paragraphs(output_text);
  context.source_paragraphs = source_paragraphs;
  context.output_paragraphs = output_paragraphs;
  // The absolute difference is computed by branching, which avoids unsigned wraparound. Five
  // source paragraphs against three output paragraphs give 2 either way round.
  context.paragraph_count_delta = source_paragraphs > output_paragraphs ? source_paragraphs - output_paragraphs
                                                                        : output_paragraphs - source_paragraphs;
  context.provider_finish_reason = std::move(provider_finish_reason);
  context.revise = revise;
  return context;
}

std::optional<std::string> first_character_alias(const Json& character) {
  const Json* aliases = core::find_key(character, "aliases");
  // Each guard returns nothing rather than throwing when the entry has no aliases, a non-array
  // value, an empty array, or a non-string first element.
  if (aliases == nullptr || !aliases->is_array() || aliases->empty() || !aliases->front().is_string()) {
    return std::nullopt;
  }
  const std::string_view alias = core::trim_white_space(aliases->front().get_ref<const std::string&>());
  if (alias.empty()) return std::nullopt;
  return std::string(alias);
}

std::string build_register_text(std::string_view style, std::span<const Json> project_dictionary) {
  std::string text(style);
  // With no dictionary entries the style is returned unchanged, with no trailing line feed.
  if (project_dictionary.empty()) return text;
  text += "\n[";
  bool first = true;
  for (const Json& entry : project_dictionary) {
    if (!first) text += ", ";
    first = false;
    render_debug_value(text, entry);
  }
  text += "]";
  return text;
}

Json run_output_harness(const OutputHarnessInput& input) {
  OutputHarnessContext context =
      init_output_harness_context(input.source_text, input.output_text, input.revise, input.provider_finish_reason);
  // Characters without a usable first alias are simply left out, so the alias list can be shorter
  // than input.characters.
  std::vector<std::string> aliases;
  for (const Json& character : input.characters) {
    if (auto alias = first_character_alias(character)) aliases.push_back(std::move(*alias));
  }
  // The core checks run before any family check, so their findings come first in both lists.
  run_core_output_checks(input, context, aliases);

  const auto pair_id = resolve_language_pair_profile(input.language_from, input.language_to);
  switch (family_for(pair_id, input.language_to)) {
    // The editorial checks receive only the warnings list, so in this family they can warn but
    // never block.
    case TargetFamily::BurmeseEditorial:
      check_burmese_output(input.source_text, input.output_text, input.language_to, context.output_chars,
                           context.english_word_stats, input.thresholds, context.issues, context.warnings);
      check_en_mm_editorial(input.source_text, input.output_text, input.language_to, input.style, input.thresholds,
                            context.output_chars, context.warnings);
      break;
    case TargetFamily::Burmese:
      check_burmese_output(input.source_text, input.output_text, input.language_to, context.output_chars,
                           context.english_word_stats, input.thresholds, context.issues, context.warnings);
      break;
    case TargetFamily::Thai:
      // Only the Thai family receives the register text, which combines the style with the
      // rendered project dictionary.
      check_thai_output(input.source_text, input.output_text, input.language_to,
                        build_register_text(input.style, input.project_dictionary), context.output_chars,
                        context.english_word_stats, input.thresholds, context.issues, context.warnings);
      break;
    case TargetFamily::German:
      check_german_output(input.source_text, input.output_text, input.language_to, context.output_chars,
                          input.thresholds, context.issues, context.warnings);
      break;
    case TargetFamily::English:
      // The English-target check receives only the issues list, so it can block but never warn.
      check_english_target_output(input.output_text, input.language_to, context.output_chars, context.issues);
      break;
    case TargetFamily::None:
      break;
  }

  // The lists are moved into the result first. stats_json afterwards reads only the numeric fields
  // and the finish reason, so the moved-from lists do not affect the stats.
  Json report = build_harness_result(std::move(context.issues), std::move(context.warnings));
  report["stats"] = stats_json(context);
  return report;
}

}  // namespace talmosk::production_harness
