// The preflight compile blocks of a turn plan: the Style Bible audit, the
// World Bible audit and the project chapter catalog built from the project
// read scope, each audit cut to a byte budget. Pure functions of their
// inputs; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "consult_compile/scope_preflight.hpp"
#include "core/json.hpp"
#include "project_read_tools/scope.hpp"

namespace talmosk::consult_compile {

// The blocks for the preflight's kind ("world_bulk", "project_setup",
// "style_multi_all", "world_patch_type", "style_multi_other"; none for an
// inactive preflight or any other kind). `block_budget` counts only when
// `small_context` is set; otherwise an audit gets 32000 bytes, 16000 for each
// audit of a project set-up.
std::vector<std::string> build_turn_plan_sections(const project_read_tools::ProjectReadScope& read_scope,
                                                  const ScopePreflight& preflight, bool small_context,
                                                  std::size_t block_budget);

std::string build_style_bible_audit(const core::Json& style_bible, std::size_t budget,
                                    const std::vector<std::string>& captured_fields);
std::string build_world_bible_audit(const core::Json& world_bible, std::size_t budget,
                                    const std::vector<std::string>& types, std::size_t per_type_limit);
std::string build_project_chapter_catalog(const project_read_tools::ScopeChapters& chapters);

// "<key>: <trimmed text>" for the five text keys, "<key>:\n- " and the
// trimmed non-blank items for the list keys; empty when the section holds
// nothing.
std::string style_bible_section_text(const core::Json& style_bible, std::string_view key);

// The text when it has at most `budget` bytes, else its longest prefix of at
// most `budget` bytes that ends on a character boundary, then
// "\n…[truncated]".
std::string cut_to_byte_budget(std::string_view text, std::size_t budget);

}  // namespace talmosk::consult_compile
