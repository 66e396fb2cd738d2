// The manifest read tools: twenty-one named read-only operations that each
// render one Markdown section of a project for a provider prompt.
//
// `execute_manifest_read_tool` reads a call {"tool", "args"}, finds the tool
// by its exact name in the section table (read_tool_tables.hpp), runs its
// body over the batch input and builds the section from the row's constants:
// section name, heading, priority, inclusion rule, dropped reason and the
// extra fields the row carries. An unknown name yields nothing; no tool
// fails, a lack of data shows as an empty, not included section.
//
// Pure function of the call and the batch input; calls may run side by side
// on one shared input. No file or database access.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "project_read_tools/batch_input.hpp"
#include "project_read_tools/manifest_section.hpp"

namespace talmosk::project_read_tools {

// What a tool body produces: the section text and its extra fields (only the
// fields its row carries reach the section).
struct ToolText {
  std::string text;
  SectionExtras extras;
};

using ManifestToolBody = ToolText (*)(const core::Json& args, const ReadToolsBatchInput& input);

// The section of `text` under the row of `tool` (a name of the table).
ContextManifestSection build_tool_section(std::string_view tool, ToolText text);

std::optional<ContextManifestSection> execute_manifest_read_tool(const core::Json& call,
                                                                 const ReadToolsBatchInput& input);

// The body of a manifest tool by exact name, or null.
ManifestToolBody find_manifest_tool_body(std::string_view tool);

}  // namespace talmosk::project_read_tools
