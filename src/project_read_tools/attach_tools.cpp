/*
 * Renders blocks of read-scope and operational data as prompt text, one attach function per block,
 * all taking (args, input) and returning ToolText. They read input.scope, input.operational,
 * input.chapters and the context fields of ReadToolsBatchInput. Where a function takes arguments,
 * those args override the input's defaults: chapter ids, run id, issue ids, limits. Lists are
 * capped by the constants below, and data that is missing or does not match yields empty text.
 * Only attach_chapters sets a field of extras.
 */
#include "project_read_tools/attach_tools.hpp"

#include <string>
#include <vector>

#include "core/unicode.hpp"
#include "project_read_tools/chapter_text.hpp"
#include "project_read_tools/entry_lines.hpp"
#include "project_read_tools/operational_text.hpp"
#include "project_read_tools/prompt_text.hpp"
#include "project_read_tools/record_fields.hpp"
#include "project_read_tools/tool_args.hpp"

namespace talmosk::project_read_tools {
namespace {

using core::Json;

// Fixed caps for outline entries shown when no chapter is known, glossary lines, character lines
// and review issue blocks. The last three are default "limit" values that count_arg lets args
// override.
constexpr std::size_t kOutlineEntriesWithoutChapter = 8;
constexpr std::size_t kGlossaryTerms = 24;
constexpr std::size_t kCharacters = 16;
constexpr std::size_t kReviewIssueBlocks = 12;
constexpr std::size_t kBatchQueueLimit = 40;
constexpr std::size_t kProposalIndexLimit = 30;
constexpr std::size_t kWorldProposalLimit = 20;

// Extras stay at their defaults.
ToolText text_only(std::string text) { return ToolText{std::move(text), {}}; }

// A missing key yields a reference to a function-local static null, so callers always get a
// reference that stays valid for the life of the program.
const Json& scope_member(const ReadToolsBatchInput& input, std::string_view key) {
  static const Json null_value;
  const Json* member = core::find_key(input.scope, key);
  return member ? *member : null_value;
}

const Json& operational_list(const ReadToolsBatchInput& input, std::string_view key) {
  return list_field(input.operational, key);
}

TextSet to_set(const std::vector<std::string>& items) { return TextSet(items.begin(), items.end()); }

}  // namespace

ToolText attach_style_bible(const Json&, const ReadToolsBatchInput& input) {
  return text_only(render_style_bible_sections(scope_member(input, "styleBible"), scope_languages(input.scope)));
}

ToolText attach_world_bible_summary(const Json&, const ReadToolsBatchInput& input) {
  return text_only(render_world_prompt_memory(scope_member(input, "worldBible")));
}

// Project, Type and Languages always keep their labels, so they survive the blank filter even with
// empty values. Only the optional labelled lines can be dropped.
ToolText attach_project_snapshot(const Json&, const ReadToolsBatchInput& input) {
  const Json& metadata = object_field(input.scope, "metadata");
  std::vector<std::string> lines{
      "Project: " + json_string_field(metadata, "name"),
      "Type: " + json_string_field(input.scope, "projectType"),
      format_labelled_line("Author", string_field(metadata, "author")),
      format_labelled_line("Series", string_field(metadata, "series")),
      format_labelled_line("Arc", string_field(metadata, "arc")),
      format_labelled_line("Genre", string_field(metadata, "genre")),
      format_labelled_line("Description", string_field(metadata, "description")),
      "Languages: " + json_string_field(metadata, "language_from") + " -> " + json_string_field(metadata, "language_to"),
  };
  std::erase_if(lines, [](const std::string& line) { return core::is_blank(line); });
  return text_only(join_texts(lines, "\n"));
}

// Only empty lines are removed here, not blank ones. Blocks are separated by a blank line.
ToolText attach_batch_policy_hints(const Json&, const ReadToolsBatchInput& input) {
  const Json& style = object_field(input.scope, "styleBible");
  std::vector<std::string> lines{
      format_labelled_line("Genre", string_field(object_field(input.scope, "metadata"), "genre")),
      format_labelled_line("Tone/register", string_field(style, "toneRegister")),
      format_labelled_line("Style reader experience", string_field(style, "genreReaderExperience")),
  };
  std::erase_if(lines, [](const std::string& line) { return line.empty(); });
  return text_only(join_texts(lines, "\n\n"));
}

// chapter_context_count is set to 0 before the early return, so it is present even when no ids are
// given. Blocks follow input.chapters order, not id order. A duplicated id selects its chapter
// once, and chapters without an id are skipped. The mode defaults to "both".
ToolText attach_chapters(const Json& args, const ReadToolsBatchInput& input) {
  const std::vector<std::string> ids = chapter_ids_or_context(args, input);
  ToolText out;
  out.extras.chapter_context_count = 0;
  if (ids.empty()) return out;
  const ChapterIdSet selected(ids.begin(), ids.end());
  const std::string mode = string_arg(args, "field").value_or("both");
  std::vector<std::string> blocks;
  for (const Json& chapter : input.chapters) {
    const std::string_view id = string_field(chapter, "id");
    if (!id.empty() && selected.contains(id)) blocks.push_back(render_chapter_block(chapter, mode));
  }
  out.text = join_texts(blocks, "\n\n");
  out.extras.chapter_context_count = blocks.size();
  return out;
}

// The chapter id comes from the first source that has one: args, then outline_chapter_id, then the
// first context chapter, then the attachment's chapterId.
ToolText attach_outline(const Json& args, const ReadToolsBatchInput& input) {
  std::optional<std::string> chapter_id = string_arg(args, "chapterId");
  if (!chapter_id) chapter_id = input.outline_chapter_id;
  if (!chapter_id && !input.context_chapter_ids.empty()) chapter_id = input.context_chapter_ids.front();
  if (!chapter_id && input.attachment) chapter_id = core::string_at(*input.attachment, "chapterId");

  const Json& entries = list_field(object_field(input.scope, "outline"), "chapters");
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // With no id, or an empty one, only the first 8 entries are shown. With an id, every matching
    // entry is shown, with no cap.
    if (!chapter_id || chapter_id->empty()) {
      if (i >= kOutlineEntriesWithoutChapter) break;
      blocks.push_back(render_outline_entry(entries[i]));
    } else if (outline_entry_matches(entries[i], *chapter_id)) {
      blocks.push_back(render_outline_entry(entries[i]));
    }
  }
  return text_only(join_texts(blocks, "\n\n"));
}

ToolText attach_glossary(const Json&, const ReadToolsBatchInput& input) {
  const std::string focus = normalize_search_text(build_focus_text(input));
  TextSet kept_ids;
  std::vector<std::string> lines;
  for (const Json& term : list_field(input.scope, "terms")) {
    const std::string original = normalize_search_text(string_field(term, "original"));
    // Strict terms always match. Any other term matches when its normalized original is at least 2
    // bytes long and occurs in the normalized focus text.
    const bool matches = flag_field(term, "strict") || (original.size() >= 2 && occurs_in(focus, original));
    if (!matches) continue;
    // Deduplication runs after matching, so the first matching term with a given id wins and later
    // ones are skipped.
    if (!kept_ids.emplace(string_field(term, "id")).second) continue;
    lines.push_back(render_glossary_line(term));
    if (lines.size() >= kGlossaryTerms) break;
  }
  return text_only(join_texts(lines, "\n"));
}

ToolText attach_characters(const Json&, const ReadToolsBatchInput& input) {
  const std::string focus = normalize_search_text(build_focus_text(input));
  std::vector<std::string> lines;
  for (const Json& character : list_field(input.scope, "characters")) {
    // The cap is checked before each test, so at most 16 lines are kept.
    if (lines.size() >= kCharacters) break;
    if (character_in_focus(focus, character)) lines.push_back(render_character_line(character));
  }
  return text_only(join_texts(lines, "\n"));
}

// Outputs the same world memory as attach_world_bible_summary, but only when there are context
// chapters whose joined original texts are not blank. Those originals serve only as this gate.
ToolText attach_world_entities_for_chapters(const Json&, const ReadToolsBatchInput& input) {
  if (input.context_chapter_ids.empty()) return {};
  const ChapterIdSet ids(input.context_chapter_ids.begin(), input.context_chapter_ids.end());
  const std::string originals = join_texts(chapter_originals_for_ids(input.chapters, ids), "\n\n");
  if (core::is_blank(originals)) return {};
  return text_only(render_world_prompt_memory(scope_member(input, "worldBible")));
}

ToolText attach_compact_memory(const Json&, const ReadToolsBatchInput& input) {
  return text_only(render_compact_memory(scope_member(input, "summaries")));
}

ToolText attach_revision_memory(const Json&, const ReadToolsBatchInput& input) {
  constexpr std::string_view kHeading = "# Revision Memory";
  std::string memory(string_field(input.scope, "revisionMemory"));
  if (core::is_blank(memory)) return {};
  // Every occurrence of the heading is removed. The search resumes at the same position, because
  // erasing shifts the rest of the text left. For example, "# Revision Memory\nNotes" trims to
  // "Notes".
  for (std::size_t at = memory.find(kHeading); at != std::string::npos; at = memory.find(kHeading, at)) {
    memory.erase(at, kHeading.size());
  }
  return text_only(std::string(core::trim_white_space(memory)));
}

// The run id comes from args, else from attach_run_id. Only the first trace whose runId is a
// string exactly equal to it is rendered. The Chapter line is added only when it is non-empty.
ToolText attach_run_trace(const Json& args, const ReadToolsBatchInput& input) {
  std::optional<std::string> run_id = string_arg(args, "runId");
  if (!run_id) run_id = input.attach_run_id;
  const Json& traces = operational_list(input, "runTraces");
  if (!run_id || core::is_blank(*run_id) || traces.empty()) return {};
  for (const Json& trace : traces) {
    const Json* trace_run = core::find_key(trace, "runId");
    if (!trace_run || !trace_run->is_string() || trace_run->get_ref<const std::string&>() != *run_id) continue;
    std::vector<std::string> lines{
        "Run: " + *run_id,
        "Task: " + json_string_field(trace, "task") + " · Status: " + json_string_field(trace, "status"),
        "Provider: " + json_string_field(trace, "providerId") + " · Model: " + json_string_field(trace, "modelId"),
    };
    if (std::string chapter = format_labelled_line("Chapter", string_field(trace, "chapterId")); !chapter.empty()) {
      lines.push_back(std::move(chapter));
    }
    return text_only(join_texts(lines, "\n"));
  }
  return {};
}

ToolText attach_review_issues(const Json& args, const ReadToolsBatchInput& input) {
  std::vector<std::string> issue_ids = string_list_arg(args, "issueIds");
  if (issue_ids.empty()) issue_ids = input.review_issue_ids;
  const bool attach_all = flag_field(args, "attachAll");
  std::vector<std::string> chapter_filter;
  // attachAll drops every chapter filter. Otherwise the filter is args chapterIds, else the single
  // chapterId, else the context chapters. The context chapters apply only when no issue ids are
  // known, so explicitly requested issues are not narrowed by context.
  if (!attach_all) {
    chapter_filter = string_list_arg(args, "chapterIds");
    if (chapter_filter.empty()) {
      if (auto chapter_id = string_arg(args, "chapterId")) {
        chapter_filter.push_back(*chapter_id);
      } else if (!input.context_chapter_ids.empty() && issue_ids.empty()) {
        chapter_filter = input.context_chapter_ids;
      }
    }
  }
  const std::vector<Json> issues = filter_review_issues(operational_list(input, "reviewIssues"), issue_ids, chapter_filter);
  const TextSet id_set = to_set(issue_ids);
  // The id set is passed only when ids exist. Output is capped at 12 blocks.
  return text_only(render_review_issue_blocks(issues, kReviewIssueBlocks, issue_ids.empty() ? nullptr : &id_set));
}

ToolText attach_batch_queue(const Json& args, const ReadToolsBatchInput& input) {
  // The limit both caps the filter and is handed to the renderer.
  const std::size_t limit = count_arg(args, "limit", kBatchQueueLimit);
  const std::vector<Json> jobs = filter_queue_jobs(operational_list(input, "queueJobs"),
                                                   chapter_ids_or_context(args, input),
                                                   to_set(string_list_arg(args, "statuses")), limit);
  return text_only(render_batch_queue(jobs, input.chapters, limit));
}

ToolText attach_proposal_index(const Json& args, const ReadToolsBatchInput& input) {
  const std::size_t limit = count_arg(args, "limit", kProposalIndexLimit);
  const std::vector<Json> proposals =
      filter_pending_proposals(operational_list(input, "preloadedPendingProposals"),
                               to_set(string_list_arg(args, "kinds")), chapter_ids_or_context(args, input), limit);
  return text_only(render_pending_proposals(proposals, limit));
}

// Proposals are filtered by chapter ids from args or context, up to the limit, with one block per
// proposal separated by a blank line.
ToolText list_pending_world_proposals(const Json& args, const ReadToolsBatchInput& input) {
  const std::size_t limit = count_arg(args, "limit", kWorldProposalLimit);
  std::vector<std::string> lines;
  for (const Json& proposal : filter_world_extraction_proposals(operational_list(input, "worldExtractionProposals"),
                                                                chapter_ids_or_context(args, input), limit)) {
    lines.push_back(render_world_extraction_line(proposal));
  }
  return text_only(join_texts(lines, "\n\n"));
}

}  // namespace talmosk::project_read_tools
