// Filters and renderers of the operational records a batch carries: review
// issues, batch queue jobs, pending proposals and pending World Bible
// extraction proposals. Ids compare exactly; a record member that is missing
// reads as empty text or 0. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project_read_tools/scope.hpp"

namespace talmosk::project_read_tools {

using TextSet = std::set<std::string, std::less<>>;

// Open issues only; with issue ids, those ids (chapters ignored); else by
// chapter: none keeps all, one or more keep the issues of those chapters.
std::vector<core::Json> filter_review_issues(const core::Json& issues, const std::vector<std::string>& issue_ids,
                                             const std::vector<std::string>& chapter_ids);

// "- **<code>** (<severity>)", the message, "Next: ...", "Chapter: ...",
// blank pieces dropped, joined with line feeds.
std::string render_review_issue_block(const core::Json& issue);

// The blocks of at most `limit` open issues (within `only_ids` when given),
// joined with a blank line.
std::string render_review_issue_blocks(const std::vector<core::Json>& issues, std::size_t limit,
                                       const TextSet* only_ids);

std::vector<core::Json> filter_queue_jobs(const core::Json& jobs, const std::vector<std::string>& chapter_ids,
                                          const TextSet& statuses, std::size_t limit);

// "No batch queue jobs." without jobs; else two lines per job (up to
// `limit`), titled from the scope's chapters.
std::string render_batch_queue(const std::vector<core::Json>& jobs, const ScopeChapters& chapters, std::size_t limit);

std::vector<core::Json> filter_pending_proposals(const core::Json& proposals, const TextSet& kinds,
                                                 const std::vector<std::string>& chapter_ids, std::size_t limit);

// "No pending proposals." without proposals; else the kind counts (sorted by
// kind), a blank line and two lines per proposal.
std::string render_pending_proposals(const std::vector<core::Json>& proposals, std::size_t limit);

std::vector<core::Json> filter_world_extraction_proposals(const core::Json& proposals,
                                                          const std::vector<std::string>& chapter_ids,
                                                          std::size_t limit);

// "- **<name>** (<type>)\n  Chapter: <chapterId>\n  Id: <id>".
std::string render_world_extraction_line(const core::Json& proposal);

}  // namespace talmosk::project_read_tools
