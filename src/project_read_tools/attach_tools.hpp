// Bodies of the attach tools: the manifest tools that copy a part of the
// project (bibles, chapters, glossary, characters, outline, memories,
// metadata) or of its operational state (run trace, review issues, batch
// queue, pending proposals) into a section. Each takes the call's "args"
// and the batch input and returns the section text (manifest_tools.hpp
// turns it into a section). Pure; safe from any thread.
#pragma once

#include "project_read_tools/manifest_tools.hpp"

namespace talmosk::project_read_tools {

ToolText attach_style_bible(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_world_bible_summary(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_project_snapshot(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_batch_policy_hints(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_chapters(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_outline(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_glossary(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_characters(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_world_entities_for_chapters(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_compact_memory(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_revision_memory(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_run_trace(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_review_issues(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_batch_queue(const core::Json& args, const ReadToolsBatchInput& input);
ToolText attach_proposal_index(const core::Json& args, const ReadToolsBatchInput& input);
ToolText list_pending_world_proposals(const core::Json& args, const ReadToolsBatchInput& input);

}  // namespace talmosk::project_read_tools
