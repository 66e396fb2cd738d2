// Bodies of the search and resolution tools: the chapter, World Bible lore,
// decision ledger and whole-corpus searches, and the resolution of the
// chapters a user message names ("chapter 3", or a chapter's title). Pure;
// safe from any thread.
#pragma once

#include "project_read_tools/manifest_tools.hpp"

namespace talmosk::project_read_tools {

ToolText search_chapters(const core::Json& args, const ReadToolsBatchInput& input);
ToolText search_world_lore(const core::Json& args, const ReadToolsBatchInput& input);
ToolText search_decision_ledger(const core::Json& args, const ReadToolsBatchInput& input);
ToolText search_project_corpus(const core::Json& args, const ReadToolsBatchInput& input);
ToolText resolve_chapter_attach(const core::Json& args, const ReadToolsBatchInput& input);

}  // namespace talmosk::project_read_tools
