// The read-tool result cache: rendered manifest sections kept per project
// and read-scope revision, so the same tool over the same project is
// rendered once until the project's files change.
//
// A section is stored under "<project key> NUL <revision> NUL <call
// digest>". The project key and revision come from
// runtime/read_scope_revision.hpp; whoever writes a project's files bumps the
// revision, which makes every older entry unreachable, and the cache also
// drops the project's entries as soon as it hears the bump. The call digest
// is the first 16 hex digits of the SHA-256 of the canonical compact JSON of
// the call and of the batch inputs that can change what a tool renders (the
// scope document and the operational context are not among them: project
// changes reach the cache only through the revision).
//
// Six tools are never cached (run trace, batch queue, review issues, corpus
// search, proposal index, pending world proposals: the table's `cached`
// column). The cache is bounded: past 4096 entries or 64 MiB of section
// text the least recently used entries leave first.
//
// Thread-safety: one process-wide map behind its own mutex, created on first
// use and never destroyed. The lock is held only for a map operation and a
// copy, never while a tool runs and never together with the revision lock.
// Two threads that miss the same key both render; the later store wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project_read_tools/batch_input.hpp"
#include "project_read_tools/manifest_section.hpp"

namespace talmosk::project_read_tools {

struct ReadToolCallKey {
  std::string tool;      // the call's "tool" string, untrimmed ("" when not a string)
  core::Json args;       // the call's "args"; {} when absent, null stays null
  std::string user_message;
  std::vector<std::string> context_chapter_ids;
  std::vector<std::string> review_issue_ids;
  std::string attach_run_id;
  std::string outline_chapter_id;
  core::Json chapter_source_versions;
  core::Json read_budget;
  struct Attachment {
    std::string kind;
    std::string chapter_id;
    std::optional<std::string> text;
  };
  std::optional<Attachment> attachment;
};

// False for the empty name (after trimming) and the six uncached tools.
bool is_cacheable_read_tool(std::string_view tool);

ReadToolCallKey build_read_tool_call_key(const core::Json& call, const ReadToolsBatchInput& input);

// The 16-hex digest of the call's digest document (id lists sorted).
std::string compute_read_tool_call_digest(const ReadToolCallKey& key);

// The first 16 hex digits of the SHA-256 of the value's canonical compact text.
std::string short_json_digest(const core::Json& value);

// The cache key of a call digest, with the project's revision read now.
std::string read_tool_cache_key(std::string_view project_path, std::string_view call_digest);

std::optional<ContextManifestSection> lookup_cached_read_tool_section(const std::string& cache_key);
void store_cached_read_tool_section(const std::string& cache_key, const ContextManifestSection& section);

// The number of sections held now (for tests and diagnostics).
std::size_t cached_read_tool_section_count();

struct CachedManifestSection {
  ContextManifestSection section;
  bool cache_hit = false;
};

// Runs one manifest call through the cache: uncached tools run directly; a
// hit answers the stored copy without running the tool; a miss runs it and
// stores the section. Nothing when the tool is unknown (nothing is stored).
std::optional<CachedManifestSection> execute_cached_manifest_read_tool(const core::Json& call,
                                                                       const ReadToolsBatchInput& input);

}  // namespace talmosk::project_read_tools
