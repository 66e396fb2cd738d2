/*
 * Turns a proposal capture (arrays "style", "metadata" and "world") into plain text in three
 * forms: a display text for a reply, a bracketed summary of names and style details, and a history
 * message that carries that summary. Section labels come from a table that load_labels builds once
 * and style_section_label looks up. list_of makes a missing or non-array member read as one shared
 * empty array, so the loops below need no checks. note_captured_proposals calls
 * summarize_captured_proposals and appends only the summary lines that the stored content does not
 * already contain.
 */
#include "chat_harness/proposal_notes.hpp"

#include <map>
#include <vector>


#include "chat_harness/data.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

// A rationale of up to 300 code points is kept whole. A longer one is cut to 297 code points plus
// one ellipsis, so a 301-point rationale becomes 298 points.
constexpr std::size_t kRationaleLimit = 300;
constexpr std::size_t kRationaleCut = 297;

using LabelTable = std::map<std::string, std::string, std::less<>>;

// A section without a string key or a string label is skipped, and with duplicate keys emplace
// keeps the first. A document that fails to parse, or has no `sections` array, goes to
// stop_on_bad_data.
LabelTable load_labels() {
  constexpr std::string_view kDocumentName = "chat harness style sections";
  auto document = core::parse_json(chat_harness_data_file("style_sections.json"));
  if (!document) stop_on_bad_data(kDocumentName, document.error());
  const Json& sections = required_data_member(*document, "sections", kDocumentName);
  if (!sections.is_array()) stop_on_bad_data(kDocumentName, "`sections` is not an array");
  LabelTable labels;
  for (const Json& section : sections) {
    auto key = core::string_at(section, "key");
    auto label = core::string_at(section, "label");
    if (key && label) labels.emplace(std::move(*key), std::move(*label));
  }
  return labels;
}

// The result refers either into `capture` or to a function-local static empty array, so it is
// valid while `capture` lives and never needs a null check.
const Json& list_of(const Json& capture, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json* list = core::find_key(capture, key);
  return list != nullptr && list->is_array() ? *list : kEmpty;
}

std::string text_of(const Json& object, std::string_view key) { return core::string_at(object, key).value_or(""); }

// The name of a world proposal's entry: `canonicalName` when present, else
// `id`; none when the chosen member is missing or not a string.
std::optional<std::string> world_entry_name(const Json& proposal) {
  const Json* entry = core::find_key(proposal, "entry");
  if (entry == nullptr) return std::nullopt;
  // When entry is not an object, or has no canonicalName, `id` is read. A canonicalName that is
  // present but not a string gives none and does not fall back to `id`.
  const std::string_view key = entry->is_object() && entry->contains("canonicalName") ? "canonicalName" : "id";
  auto name = core::string_at(*entry, key);
  if (!name) return std::nullopt;
  return core::trimmed_text(*name);
}

std::string shortened_rationale(std::string_view rationale) {
  if (core::code_point_count(rationale) <= kRationaleLimit) return std::string(rationale);
  return std::string(core::prefix_code_points(rationale, kRationaleCut)) + "\u2026";
}

bool has_any_proposal(const Json& capture) {
  return !list_of(capture, "style").empty() || !list_of(capture, "metadata").empty() || !list_of(capture, "world").empty();
}

}  // namespace

// The table loads on the first call, and that static initialisation runs once even with concurrent
// callers. An unknown key such as "fooBar" comes back unchanged.
std::string style_section_label(std::string_view key) {
  static const LabelTable labels = load_labels();
  const auto found = labels.find(key);
  return found != labels.end() ? found->second : std::string(key);
}

std::string capture_display_text(std::string_view text, const Json& capture, bool force) {
  const std::string prose = core::trimmed_text(text);
  // Prose is returned when the capture holds no proposal, or when force is off and the trimmed
  // text is non-empty. With force on, the proposal lines replace the prose entirely.
  if (!has_any_proposal(capture) || (!force && !prose.empty())) return prose;
  std::vector<std::string> lines;
  for (const Json& style : list_of(capture, "style")) {
    const std::string label = style_section_label(text_of(style, "field"));
    const std::string rationale = core::trimmed_text(text_of(style, "rationale"));
    lines.push_back(rationale.empty()
                        ? "Style Bible \u2014 " + label + " proposal captured. Use Preview promote or Save style proposal below."
                        : "Style Bible \u2014 " + label + ": " + rationale);
  }
  for (const Json& metadata : list_of(capture, "metadata")) {
    const std::string field = text_of(metadata, "field");
    const std::string rationale = core::trimmed_text(text_of(metadata, "rationale"));
    lines.push_back(rationale.empty() ? "Metadata \u2014 " + field + " proposal captured."
                                      : "Metadata \u2014 " + field + ": " + rationale);
  }
  for (const Json& world : list_of(capture, "world")) {
    // A missing name becomes "entity", but a name that trims to empty stays empty.
    lines.push_back("World Bible \u2014 " + world_entry_name(world).value_or("entity") + " proposal captured.");
  }
  return core::join_texts(lines, "\n\n");
}

std::string summarize_captured_proposals(const Json& capture) {
  std::vector<std::string> names;
  std::vector<std::string> details;
  for (const Json& style : list_of(capture, "style")) {
    const std::string field = core::trimmed_text(text_of(style, "field"));
    // A blank field adds neither a name nor a detail line, so `details` is only filled alongside
    // `names` and the check for empty names below covers both.
    if (field.empty()) continue;
    names.push_back("style/" + field);
    const std::string rationale = shortened_rationale(core::trimmed_text(text_of(style, "rationale")));
    // For example, field "toneRegister" with rationale "tighter" gives "- toneRegister (Tone &
    // register): tighter".
    const std::string head = "- " + field + " (" + style_section_label(field) + ")";
    details.push_back(rationale.empty() ? head : head + ": " + rationale);
  }
  for (const Json& metadata : list_of(capture, "metadata")) {
    const std::string field = core::trimmed_text(text_of(metadata, "field"));
    if (!field.empty()) names.push_back("metadata/" + field);
  }
  for (const Json& world : list_of(capture, "world")) {
    const std::optional<std::string> name = world_entry_name(world);
    if (name && !name->empty()) names.push_back("world/" + *name);
  }
  if (names.empty()) return {};
  std::string summary = "[Captured proposals this turn: " + core::join_texts(names, ", ") + "]";
  if (!details.empty()) summary += "\n[Prior style proposals captured:\n" + core::join_texts(details, "\n") + "]";
  return summary;
}

std::optional<Json> note_captured_proposals(const Json& message) {
  const std::optional<std::string> role = core::string_at(message, "role");
  // A missing role compares unequal to both strings, so the message is dropped.
  if (role != "assistant" && role != "user") return std::nullopt;
  std::string content = core::trimmed_text(text_of(message, "content"));
  if (role == "assistant") {
    const Json* harness = core::find_key(message, "harness");
    // With no harness member, a default Json is summarised, and list_of reads it as holding no
    // proposals.
    const Json capture = harness != nullptr ? core::copy_key(*harness, "proposalCapture") : Json();
    std::vector<std::string> kept;
    const std::string summary = summarize_captured_proposals(capture);
    std::size_t start = 0;
    // Splits the summary at newlines. For "A\nB" the loop yields "A" (start becomes 2), then "B"
    // (end is the size 3, start becomes 4 and the loop stops). A trimmed line is kept only if the
    // content does not already contain it, so noting an already noted message adds nothing.
    while (start <= summary.size() && !summary.empty()) {
      std::size_t end = summary.find('\n', start);
      if (end == std::string::npos) end = summary.size();
      const std::string line = core::trimmed_text(std::string_view(summary).substr(start, end - start));
      if (!line.empty() && content.find(line) == std::string::npos) kept.push_back(line);
      start = end + 1;
    }
    if (!kept.empty()) content = content.empty() ? core::join_texts(kept, "\n") : content + "\n\n" + core::join_texts(kept, "\n");
  }
  // A message whose content is blank, with nothing appended, is left out of the history.
  if (content.empty()) return std::nullopt;
  return Json{{"role", *role}, {"content", std::move(content)}};
}

}  // namespace talmosk::chat_harness
