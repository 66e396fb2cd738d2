/*
 * Implements the Style Bible patch rules on JSON values. A constant table of twelve sections gives
 * each section a kind (text, rule list or gold samples) and up to three other names, and it drives
 * field lookup, normalising, applying and change testing. apply_style_patch_to_bible normalises a
 * patch, then re-resolves its field and dispatches on the section kind. style_patch_changes_bible
 * reads the raw patch and mirrors the same dispatch without building a document. Both paths share
 * split_style_rule_lines for list text and parse_gold_samples for sample text, so a change to
 * either alters applying and change testing together.
 */
#include "proposals/style_proposal_patch.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/unicode.hpp"

namespace talmosk::proposals {
namespace {

using core::Json;

enum class SectionKind { Text, List, GoldSamples };

struct StyleSection {
  std::string_view key;
  SectionKind kind;
  std::array<std::string_view, 3> other_names;  // empty slots unused
};

constexpr std::array<StyleSection, 12> kSections{{
    {"project", SectionKind::Text, {}},
    {"genreReaderExperience", SectionKind::Text, {"genre"}},
    {"toneRegister", SectionKind::Text, {"tone", "register"}},
    {"narrationRules", SectionKind::List, {"narration"}},
    {"dialogueRules", SectionKind::List, {"dialogue"}},
    {"internalMonologueRules", SectionKind::List, {"monologue", "internalMonologue"}},
    {"actionTechnicalSystemTextRules", SectionKind::List, {"action", "technical"}},
    {"namesTermsHonorificsPronouns", SectionKind::List, {"names", "terms", "honorifics"}},
    {"doNotRules", SectionKind::List, {"doNot"}},
    {"goldSamples", SectionKind::GoldSamples, {"goldSample"}},
    {"freeformNotes", SectionKind::Text, {"notes"}},
    {"importedLegacyCustomStyle", SectionKind::Text, {}},
}};

// The label given to gold-sample text that is not JSON, not several brace blocks, and holds at
// most one rule line.
constexpr std::string_view kGoldSampleFallbackLabel = "From chat";

// Every section key is tried before any other name, so an other name can never shadow a key. Empty
// other_names slots are skipped, so a blank name matches nothing.
const StyleSection* find_section(std::string_view name) {
  const std::string_view trimmed = core::trim_white_space(name);
  for (const StyleSection& section : kSections) {
    if (section.key == trimmed) return &section;
  }
  for (const StyleSection& section : kSections) {
    for (std::string_view other : section.other_names) {
      if (!other.empty() && other == trimmed) return &section;
    }
  }
  return nullptr;
}

// A missing or non-string member reads as empty, which normalising then rejects as an unsupported
// field or a blank suggestedText.
std::string text_member(const Json& patch, std::string_view key) { return core::string_at(patch, key).value_or(""); }

// Only the exact string "replace" selects replace; "Replace" or a missing member means append.
bool is_replace_mode(const Json& patch) { return core::string_at(patch, "applyMode") == "replace"; }

// The string rules of a list member as they stand; anything else holds none.
std::vector<std::string> current_rules(const Json& member) {
  std::vector<std::string> rules;
  if (!member.is_array()) return rules;
  for (const Json& element : member) {
    if (element.is_string()) rules.push_back(element.get<std::string>());
  }
  return rules;
}

// Existing rules are trimmed before comparing, and the candidate line is already trimmed by
// split_style_rule_lines. So " keep tense " in the document matches a suggested "- keep tense".
bool has_rule(const std::vector<std::string>& rules, std::string_view line) {
  return std::any_of(rules.begin(), rules.end(),
                     [line](const std::string& rule) { return core::trim_white_space(rule) == line; });
}

// The position of the first element of a gold-sample list whose trimmed
// label is `label`.
std::optional<std::size_t> find_sample(const Json& list, std::string_view label) {
  if (!list.is_array()) return std::nullopt;
  for (std::size_t index = 0; index < list.size(); ++index) {
    auto element_label = core::string_at(list[index], "label");
    if (element_label && core::trim_white_space(*element_label) == label) return index;
  }
  return std::nullopt;
}

core::Result<StyleBibleGoldSample> sample_from_object(const Json& value, const std::string& missing_label) {
  // Only the label is trimmed here; the text is kept as given and trimmed later by
  // merge_gold_samples.
  StyleBibleGoldSample sample{core::trimmed_text(text_member(value, "label")), text_member(value, "text")};
  if (sample.label.empty()) return core::fail(missing_label);
  return sample;
}

// Called only with an object or an array. An array's elements are read in order, and the first
// element without a label (a non-object element included) fails the whole read with its index.
core::Result<std::vector<StyleBibleGoldSample>> samples_from_json(const Json& parsed) {
  std::vector<StyleBibleGoldSample> samples;
  if (parsed.is_object()) {
    auto sample = sample_from_object(parsed, "goldSamples object is missing label.");
    if (!sample) return core::fail(sample.error());
    samples.push_back(std::move(*sample));
    return samples;
  }
  for (std::size_t index = 0; index < parsed.size(); ++index) {
    auto sample = sample_from_object(parsed[index], "goldSamples[" + std::to_string(index) + "] is missing label.");
    if (!sample) return core::fail(sample.error());
    samples.push_back(std::move(*sample));
  }
  return samples;
}

// The top-level brace blocks of a text; braces inside strings count too.
std::vector<std::string_view> brace_blocks(std::string_view text) {
  std::vector<std::string_view> blocks;
  // A block is recorded when a '}' closes a '{' that was opened at depth 0. For example "{a} x
  // {b}" gives "{a}" and "{b}", and an unclosed block gives nothing.
  long depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (text[i] == '}') {
      if (depth == 1) blocks.push_back(text.substr(start, i - start + 1));
      --depth;
    }
  }
  return blocks;
}

Json apply_list_section(const Json* member, const std::string& suggested, bool replace) {
  // In replace mode the section becomes exactly the suggested lines. In append mode each line is
  // checked against the rules as they stood before this patch, not against lines the patch itself
  // adds.
  const std::vector<std::string> lines = split_style_rule_lines(suggested);
  if (replace) return Json(lines);
  // Non-string elements are dropped from the rebuilt list: ["a", 3] appended with "b" becomes
  // ["a", "b"]. A missing or non-array member starts empty.
  std::vector<std::string> rules = current_rules(member != nullptr ? *member : Json());
  const std::vector<std::string> before = rules;
  for (const std::string& line : lines) {
    if (!has_rule(before, line)) rules.push_back(line);
  }
  return Json(rules);
}

bool list_section_changes(const Json& current, const std::string& suggested, bool replace) {
  const std::vector<std::string> lines = split_style_rule_lines(suggested);
  if (replace) {
    // Replace changes the section unless the current array equals the lines element by element,
    // compared untrimmed.
    if (!current.is_array() || current.size() != lines.size()) return true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!current[i].is_string() || current[i].get_ref<const std::string&>() != lines[i]) return true;
    }
    return false;
  }
  // An append whose text yields no rule lines (for example "* -") never changes the section. An
  // empty or non-list section changes for any line.
  if (lines.empty()) return false;
  const std::vector<std::string> rules = current_rules(current);
  if (rules.empty()) return true;
  return std::any_of(lines.begin(), lines.end(), [&rules](const std::string& line) { return !has_rule(rules, line); });
}

// Unreadable sample text counts as a change. Otherwise a change exists only if some sample with a
// non-blank label and text is missing from current or has a different trimmed text there, which is
// the same test merge_gold_samples uses before writing.
bool gold_samples_change(const Json& current, const std::string& suggested) {
  auto samples = parse_gold_samples(suggested);
  if (!samples) return true;
  for (const StyleBibleGoldSample& sample : *samples) {
    const std::string label = core::trimmed_text(sample.label);
    const std::string text = core::trimmed_text(sample.text);
    if (label.empty() || text.empty()) continue;
    const auto existing = find_sample(current, label);
    if (!existing || core::string_at(current[*existing], "text") != text) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> resolve_style_bible_field(std::string_view name) {
  const StyleSection* section = find_section(name);
  if (section == nullptr) return std::nullopt;
  return std::string(section->key);
}

core::Result<Json> normalize_style_proposal_patch(const Json& patch) {
  // The error message quotes the field untrimmed, as given; find_section does its own trimming.
  const std::string field = text_member(patch, "field");
  const StyleSection* section = find_section(field);
  if (section == nullptr) return core::fail("Style proposal field \"" + field + "\" is not supported.");
  const std::string suggested = core::trimmed_text(text_member(patch, "suggestedText"));
  if (suggested.empty()) return core::fail("Style proposal suggestedText cannot be empty.");
  // The samples are parsed here only to reject unreadable text early. The result is discarded and
  // the text is parsed again when the patch is applied.
  if (section->kind == SectionKind::GoldSamples) {
    if (auto samples = parse_gold_samples(suggested); !samples) return core::fail(samples.error());
  }
  // The field becomes the canonical key, so "tone" is returned as "toneRegister".
  return Json{{"field", section->key},
              {"suggestedText", suggested},
              {"rationale", core::trimmed_text(text_member(patch, "rationale"))},
              {"applyMode", is_replace_mode(patch) ? "replace" : "append"}};
}

core::Result<Json> apply_style_patch_to_bible(const Json& bible, const Json& patch) {
  auto normal = normalize_style_proposal_patch(patch);
  if (!normal) return core::fail(normal.error());
  const std::string key = normal->at("field").get<std::string>();
  const std::string suggested = normal->at("suggestedText").get<std::string>();
  // The normalised field is always a section key, so this lookup cannot miss.
  const StyleSection* section = find_section(key);
  // A non-object bible starts from an empty object. The copy is what gets patched, so the caller's
  // document stays as it was.
  Json result = bible.is_object() ? bible : Json::object();
  switch (section->kind) {
    case SectionKind::Text:
      result[key] = suggested;
      break;
    case SectionKind::List:
      // find_key looks in the copy; it gives null when the section is absent, and the list then
      // starts empty.
      result[key] = apply_list_section(core::find_key(result, key), suggested, is_replace_mode(*normal));
      break;
    case SectionKind::GoldSamples: {
      auto samples = parse_gold_samples(suggested);
      if (!samples) return core::fail(samples.error());
      merge_gold_samples(result, *samples);
      break;
    }
  }
  return result;
}

bool style_patch_changes_bible(const Json& current, const Json& patch) {
  // Unlike apply, this works on the raw patch, so an unknown field or a blank suggestion gives
  // false instead of an error.
  const StyleSection* section = find_section(text_member(patch, "field"));
  if (section == nullptr) return false;
  const std::string suggested = core::trimmed_text(text_member(patch, "suggestedText"));
  if (suggested.empty()) return false;
  switch (section->kind) {
    case SectionKind::Text: {
      // A non-string current value counts as empty, so any suggestion changes it. The comparison
      // is made on trimmed text.
      const std::string now =
          current.is_string() ? core::trimmed_text(current.get_ref<const std::string&>()) : std::string();
      return now != suggested;
    }
    case SectionKind::List:
      return list_section_changes(current, suggested, is_replace_mode(patch));
    case SectionKind::GoldSamples:
      return gold_samples_change(current, suggested);
  }
  // Reached only if the kind holds a value outside the enum.
  return true;
}

core::Result<std::vector<StyleBibleGoldSample>> parse_gold_samples(std::string_view text) {
  const std::string_view t = core::trim_white_space(text);
  // A JSON object or array is read as samples. A JSON scalar or a parse failure falls through to
  // the brace and line rules.
  if (auto parsed = core::parse_json(t); parsed && (parsed->is_object() || parsed->is_array())) {
    return samples_from_json(*parsed);
  }
  const std::vector<std::string_view> blocks = brace_blocks(t);
  if (blocks.size() >= 2) {
    std::vector<StyleBibleGoldSample> samples;
    for (std::string_view block : blocks) {
      // Each block is read by this same function, so a block that is not JSON becomes a line-rule
      // sample. The first label error stops the whole read.
      auto read = parse_gold_samples(block);
      if (!read) return read;
      samples.insert(samples.end(), read->begin(), read->end());
    }
    return samples;
  }
  const std::vector<std::string> lines = split_style_rule_lines(t);
  // One line or none gives a single "From chat" sample carrying the whole trimmed text, not the
  // split line, so bullets stay in it.
  if (lines.size() <= 1) return std::vector<StyleBibleGoldSample>{{std::string(kGoldSampleFallbackLabel), std::string(t)}};
  std::string rest;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (i > 1) rest += '\n';
    rest += lines[i];
  }
  // For example "Opening\n- line one\n\nline two" gives the label "Opening" and the text "line
  // one\nline two"; bullets and blank lines are stripped from the text as well.
  return std::vector<StyleBibleGoldSample>{{lines.front(), rest}};
}

void merge_gold_samples(Json& document, const std::vector<StyleBibleGoldSample>& samples) {
  const Json* member = core::find_key(document, "goldSamples");
  // A missing or non-array goldSamples member is replaced by a fresh array, and any non-array
  // value is dropped.
  Json list = member != nullptr && member->is_array() ? *member : Json::array();
  for (const StyleBibleGoldSample& sample : samples) {
    const std::string label = core::trimmed_text(sample.label);
    const std::string text = core::trimmed_text(sample.text);
    if (label.empty() || text.empty()) continue;
    Json replacement{{"label", label}, {"text", text}};
    // The lookup searches the list being built, so a second sample with the same label in one call
    // replaces the element written by the first.
    const auto existing = find_sample(list, label);
    if (!existing) {
      list.push_back(std::move(replacement));
    } else if (core::string_at(list[*existing], "text") != text) {
      list[*existing] = std::move(replacement);
    }
  }
  // The member is written back even when nothing was added, so a document without it gains an
  // empty array.
  document["goldSamples"] = std::move(list);
}

std::vector<std::string> split_style_rule_lines(std::string_view text) {
  // The bullet is a multibyte UTF-8 sequence, so it is matched as a prefix rather than as one
  // char.
  static constexpr std::string_view kBullet = "\u2022";
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A CR is removed only when an LF follows it; a CR ending the last line is not removed here.
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    start = end + 1;
    // Strips any run of leading spaces, '*', '-' and bullets, so "- * item" becomes "item" and
    // "--flag" becomes "flag". A '-' inside the line stays.
    while (!line.empty()) {
      if (line.front() == ' ' || line.front() == '*' || line.front() == '-') {
        line.remove_prefix(1);
      } else if (line.starts_with(kBullet)) {
        line.remove_prefix(kBullet.size());
      } else {
        break;
      }
    }
    line = core::trim_white_space(line);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

}  // namespace talmosk::proposals
