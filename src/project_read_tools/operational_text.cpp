/*
 * Filters arrays of operational JSON records (review issues, batch queue jobs, pending proposals,
 * World Bible extraction proposals) and renders the kept records as Markdown bullet text. Each
 * filter returns an empty vector for input that is not an array and copies the records it keeps,
 * and the renderers take those vectors. Record members are read through string_field,
 * json_string_field and count_field. Filters with a limit stop once that many records are kept,
 * and renderers apply a limit again to what they are given.
 */
#include "project_read_tools/operational_text.hpp"

#include <algorithm>
#include <map>

#include "core/unicode.hpp"
#include "project_read_tools/record_fields.hpp"

namespace talmosk::project_read_tools {
namespace {

// Linear search; id lists are short, and ids compare exactly with no trimming or case folding.
bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Only a lifecycle of exactly "open" passes; a missing or differently spelled value excludes the
// issue.
bool is_open(const core::Json& issue) { return string_field(issue, "lifecycle") == "open"; }

}  // namespace

std::vector<core::Json> filter_review_issues(const core::Json& issues, const std::vector<std::string>& issue_ids,
                                             const std::vector<std::string>& chapter_ids) {
  std::vector<core::Json> kept;
  if (!issues.is_array()) return kept;
  for (const core::Json& issue : issues) {
    if (!is_open(issue)) continue;
    // Issue ids take precedence over chapters: with issue_ids {"a"} and chapter_ids {"c1"}, issue
    // "a" in chapter "c2" is kept and every other open issue in "c1" is dropped.
    const bool passes = !issue_ids.empty()      ? contains(issue_ids, string_field(issue, "id"))
                        : chapter_ids.empty()   ? true
                                                : contains(chapter_ids, string_field(issue, "chapterId"));
    if (passes) kept.push_back(issue);
  }
  return kept;
}

std::string render_review_issue_block(const core::Json& issue) {
  // All four pieces are built first and blank ones are erased afterwards, so a missing message or
  // empty line leaves no empty line in the block.
  std::vector<std::string> pieces{
      "- **" + json_string_field(issue, "code") + "** (" + json_string_field(issue, "severity") + ")",
      json_string_field(issue, "message"),
      format_labelled_line("Next", string_field(issue, "nextAction")),
      format_labelled_line("Chapter", string_field(issue, "chapterId")),
  };
  std::erase_if(pieces, [](const std::string& piece) { return core::is_blank(piece); });
  return join_texts(pieces, "\n");
}

std::string render_review_issue_blocks(const std::vector<core::Json>& issues, std::size_t limit,
                                       const TextSet* only_ids) {
  std::vector<std::string> blocks;
  for (const core::Json& issue : issues) {
    // The limit counts rendered blocks, not scanned issues, so closed or filtered-out issues do
    // not use it up; a limit of 0 gives empty text.
    if (blocks.size() >= limit) break;
    if (!is_open(issue)) continue;
    // A null only_ids means no id restriction; a given set, even empty, must contain the issue id.
    if (only_ids && !only_ids->contains(string_field(issue, "id"))) continue;
    blocks.push_back(render_review_issue_block(issue));
  }
  return join_texts(blocks, "\n\n");
}

std::vector<core::Json> filter_queue_jobs(const core::Json& jobs, const std::vector<std::string>& chapter_ids,
                                          const TextSet& statuses, std::size_t limit) {
  std::vector<core::Json> kept;
  if (!jobs.is_array()) return kept;
  for (const core::Json& job : jobs) {
    // Checked before the filters, so exactly up to limit matching jobs are kept; an empty chapter
    // list or status set does not restrict that field.
    if (kept.size() >= limit) break;
    if (!chapter_ids.empty() && !contains(chapter_ids, string_field(job, "chapterId"))) continue;
    if (!statuses.empty() && !statuses.contains(string_field(job, "status"))) continue;
    kept.push_back(job);
  }
  return kept;
}

std::string render_batch_queue(const std::vector<core::Json>& jobs, const ScopeChapters& chapters, std::size_t limit) {
  if (jobs.empty()) return "No batch queue jobs.";
  // Chapter id to title; a later chapter with the same id overwrites the earlier title, and
  // std::less<> allows lookup without building a new key.
  std::map<std::string, std::string, std::less<>> titles;
  for (const core::Json& chapter : chapters) {
    titles[json_string_field(chapter, "id")] = json_string_field(chapter, "title");
  }
  std::vector<std::string> entries;
  // jobs may already be limited by filter_queue_jobs; this limit bounds the rendered lines again.
  for (std::size_t i = 0; i < jobs.size() && i < limit; ++i) {
    const core::Json& job = jobs[i];
    const std::string chapter_id = json_string_field(job, "chapterId");
    const auto title = titles.find(chapter_id);
    entries.push_back("- **" + json_string_field(job, "task") + "** " +
                      (title != titles.end() ? title->second : chapter_id) + " (" + chapter_id + ")\n  Status: " +
                      json_string_field(job, "status") + " · Attempt: " + std::to_string(count_field(job, "attempt")) +
                      " · Job: " + json_string_field(job, "jobId"));
  }
  return join_texts(entries, "\n");
}

std::vector<core::Json> filter_pending_proposals(const core::Json& proposals, const TextSet& kinds,
                                                 const std::vector<std::string>& chapter_ids, std::size_t limit) {
  std::vector<core::Json> kept;
  if (!proposals.is_array()) return kept;
  for (const core::Json& proposal : proposals) {
    if (kept.size() >= limit) break;
    if (!kinds.empty() && !kinds.contains(string_field(proposal, "kind"))) continue;
    const std::string_view chapter_id = string_field(proposal, "chapterId");
    // A proposal with an empty chapterId is not tied to a chapter and passes any chapter filter.
    if (!chapter_ids.empty() && !chapter_id.empty() && !contains(chapter_ids, chapter_id)) continue;
    kept.push_back(proposal);
  }
  return kept;
}

std::string render_pending_proposals(const std::vector<core::Json>& proposals, std::size_t limit) {
  if (proposals.empty()) return "No pending proposals.";
  // Counts cover only the rendered proposals (up to limit) and std::map orders them by kind: kinds
  // A, B, A give "Pending summary: A: 2, B: 1".
  std::map<std::string, std::size_t> counts;
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < proposals.size() && i < limit; ++i) {
    const core::Json& proposal = proposals[i];
    ++counts[json_string_field(proposal, "kind")];
    entries.push_back("- **" + json_string_field(proposal, "kind") + "** tier " +
                      std::to_string(count_field(proposal, "tier")) + ": " + json_string_field(proposal, "summary") +
                      "\n  Status: " + json_string_field(proposal, "status") + " · Ref: " +
                      json_string_field(proposal, "storageRef"));
  }
  std::vector<std::string> items;
  for (const auto& [kind, count] : counts) items.push_back(kind + ": " + std::to_string(count));
  return "Pending summary: " + join_texts(items, ", ") + "\n\n" + join_texts(entries, "\n");
}

std::vector<core::Json> filter_world_extraction_proposals(const core::Json& proposals,
                                                          const std::vector<std::string>& chapter_ids,
                                                          std::size_t limit) {
  std::vector<core::Json> kept;
  if (!proposals.is_array()) return kept;
  for (const core::Json& proposal : proposals) {
    if (kept.size() >= limit) break;
    // Unlike filter_pending_proposals, an empty chapterId here fails a non-empty chapter list
    // unless that list holds an empty id.
    if (!chapter_ids.empty() && !contains(chapter_ids, string_field(proposal, "chapterId"))) continue;
    kept.push_back(proposal);
  }
  return kept;
}

std::string render_world_extraction_line(const core::Json& proposal) {
  return "- **" + json_string_field(proposal, "canonicalName") + "** (" + json_string_field(proposal, "type") +
         ")\n  Chapter: " + json_string_field(proposal, "chapterId") + "\n  Id: " + json_string_field(proposal, "id");
}

}  // namespace talmosk::project_read_tools
