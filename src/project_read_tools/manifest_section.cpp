/*
 * Builds ContextManifestSection values and writes them as ordered JSON. make_manifest_section
 * derives text, count, hash and inclusion from the raw text and copies the tool's extras in.
 * manifest_section_to_json emits the keys in a fixed order and omits every absent optional.
 */
#include "project_read_tools/manifest_section.hpp"

#include <cmath>
#include <utility>

#include "core/hash.hpp"
#include "core/unicode.hpp"

namespace talmosk::project_read_tools {

// Twelve hex digits keep 48 bits of the digest.
std::string short_text_hash(std::string_view text) { return core::sha256_hex(text).substr(0, 12); }

ContextManifestSection make_manifest_section(std::string tool, std::string section_name, std::string heading,
                                             std::string_view raw_text, std::int32_t priority, bool include,
                                             std::optional<std::string> dropped_reason, SectionExtras extras) {
  ContextManifestSection section;
  section.tool = std::move(tool);
  section.section_name = std::move(section_name);
  section.heading = std::move(heading);
  // Trimming comes first, so the character count and hash both describe the stored text.
  section.text = std::string(core::trim_white_space(raw_text));
  section.char_count = core::code_point_count(section.text);
  section.hash = short_text_hash(section.text);
  // A section asked for but holding only white space ends up excluded.
  section.included = include && !section.text.empty();
  if (!section.included) {
    // A reason from the caller is kept over "empty". Example: include true with text "  \n" gives
    // included false and droppedReason "empty".
    section.dropped_reason = dropped_reason ? std::move(dropped_reason) : std::optional<std::string>("empty");
  } else {
    // An included section keeps any reason the caller passed, so droppedReason can appear on an
    // included section.
    section.dropped_reason = std::move(dropped_reason);
  }
  section.priority = priority;
  section.retrieval_score = extras.retrieval_score;
  section.discovered_chapter_ids = std::move(extras.discovered_chapter_ids);
  section.discovered_entry_ids = std::move(extras.discovered_entry_ids);
  section.chapter_context_count = extras.chapter_context_count;
  section.retrieval_discoveries = std::move(extras.retrieval_discoveries);
  return section;
}

core::OrderedJson manifest_section_to_json(const ContextManifestSection& section) {
  core::OrderedJson out = core::OrderedJson::object();
  out["tool"] = section.tool;
  out["sectionName"] = section.section_name;
  out["heading"] = section.heading;
  out["text"] = section.text;
  out["charCount"] = section.char_count;
  out["hash"] = section.hash;
  out["included"] = section.included;
  if (section.dropped_reason) out["droppedReason"] = *section.dropped_reason;
  out["priority"] = section.priority;
  if (section.retrieval_score) {
    // JSON has no form for NaN or infinity, so such a score is written as null rather than
    // dropped.
    out["retrievalScore"] = std::isfinite(*section.retrieval_score) ? core::OrderedJson(*section.retrieval_score)
                                                                    : core::OrderedJson(nullptr);
  }
  if (section.discovered_chapter_ids) out["discoveredChapterIds"] = *section.discovered_chapter_ids;
  if (section.discovered_entry_ids) out["discoveredEntryIds"] = *section.discovered_entry_ids;
  if (section.chapter_context_count) out["chapterContextCount"] = *section.chapter_context_count;
  if (section.retrieval_discoveries) {
    core::OrderedJson list = core::OrderedJson::array();
    // Each record is serialised to compact text and parsed again to convert it from Json to
    // OrderedJson.
    for (const core::Json& record : *section.retrieval_discoveries) list.push_back(core::OrderedJson::parse(core::to_compact_json(record)));
    out["retrievalDiscoveries"] = std::move(list);
  }
  return out;
}

}  // namespace talmosk::project_read_tools
