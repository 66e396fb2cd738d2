// The agent read tools: the small set of tools the model calls by name in
// the tool rounds of a consult turn (and the production retrieve agent).
//
// `execute_consult_read_tool_call` looks the call's "name" up in the agent
// tool table (exact, case-sensitive), checks the few arguments that are
// checked, and answers from the read scope (list_chapters,
// read_style_section, read_world_entries), through the corpus search
// (search_corpus, never cached) or through a manifest tool run by the result
// cache. Every text is cut at the tool's cap in characters, a cut text
// ending in "\n…[truncated]". No call fails as a whole: every problem is a
// record with `ok` false and a reason code.
//
// The executor only reads the batch input; calls may run side by side on one
// shared input (the cache does its own locking).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "project_read_tools/batch_input.hpp"
#include "project_read_tools/manifest_section.hpp"

namespace talmosk::project_read_tools {

struct ReadToolExecution {
  std::string name;
  bool ok = false;
  std::uint64_t char_count = 0;
  bool included = false;
  std::optional<std::string> dropped_reason;
  std::string text;
  bool truncated = false;
  std::optional<bool> cache_hit;
  std::optional<core::Json> retrieval_pass;

  bool operator==(const ReadToolExecution&) const = default;
};

ReadToolExecution execute_consult_read_tool_call(const core::Json& call, const ReadToolsBatchInput& input);

// The keys in field order; droppedReason, cacheHit and retrievalPass left out
// when absent.
core::OrderedJson serialize_read_tool_execution(const ReadToolExecution& execution);

struct TruncatedText {
  std::string text;
  bool truncated = false;
};

// The text unchanged when it has at most `cap` characters, else its first
// `cap` characters followed by "\n…[truncated]".
TruncatedText truncate_tool_text(std::string_view text, std::size_t cap);

ReadToolExecution failed_read_tool_execution(std::string name, std::string reason, std::string text);
ReadToolExecution included_read_tool_execution(std::string name, std::string text, bool truncated,
                                               std::optional<std::string> dropped_reason,
                                               std::optional<bool> cache_hit,
                                               std::optional<core::Json> retrieval_pass);
ReadToolExecution execution_from_manifest_section(std::string name, std::size_t cap,
                                                  const std::optional<ContextManifestSection>& section,
                                                  std::optional<bool> cache_hit,
                                                  std::optional<core::Json> retrieval_pass);

}  // namespace talmosk::project_read_tools
