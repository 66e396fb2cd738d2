// `ContextManifestSection`: one rendered Markdown section of a manifest read
// tool, and its one constructor.
//
// The constructor derives everything that is not the tool's choice: the text
// is stored trimmed of Unicode white space, `charCount` counts its Unicode
// scalar values, `hash` is the first 12 hex digits of its SHA-256, a section
// is included only when asked for and its text is not empty, and a section
// left out without a reason gets "empty". Plain values; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::project_read_tools {

struct ContextManifestSection {
  std::string tool;
  std::string section_name;
  std::string heading;
  std::string text;
  std::uint64_t char_count = 0;
  std::string hash;
  bool included = false;
  std::optional<std::string> dropped_reason;
  std::int32_t priority = 0;
  std::optional<double> retrieval_score;
  std::optional<std::vector<std::string>> discovered_chapter_ids;
  std::optional<std::vector<std::string>> discovered_entry_ids;
  std::optional<std::uint64_t> chapter_context_count;
  std::optional<std::vector<core::Json>> retrieval_discoveries;

  bool operator==(const ContextManifestSection&) const = default;
};

// What a tool chooses for its section besides the constants of its row.
struct SectionExtras {
  std::optional<std::vector<std::string>> discovered_chapter_ids;
  std::optional<std::vector<std::string>> discovered_entry_ids;
  std::optional<std::uint64_t> chapter_context_count;
  std::optional<double> retrieval_score;
  std::optional<std::vector<core::Json>> retrieval_discoveries;
};

ContextManifestSection make_manifest_section(std::string tool, std::string section_name, std::string heading,
                                             std::string_view raw_text, std::int32_t priority, bool include,
                                             std::optional<std::string> dropped_reason, SectionExtras extras = {});

// The JSON form: the fourteen keys in field order, the six optional ones left
// out when absent; a retrieval score that is not finite is written as null.
core::OrderedJson manifest_section_to_json(const ContextManifestSection& section);

// The first 12 lowercase hex digits of the SHA-256 of `text`.
std::string short_text_hash(std::string_view text);

}  // namespace talmosk::project_read_tools
