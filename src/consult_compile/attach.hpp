// Chapter attach resolution: which chapters a consult turn is about (numbers
// and quoted titles in the message, the ids the front end attached), capped
// at eight, and the plan bundle that gathers everything the compile needs:
// the resolution record, the context window, the turn plan, the turn-hints
// block and the user turn. Never fails; pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project_read_tools/scope.hpp"

namespace talmosk::consult_compile {

struct ConsultAttachInput {
  std::string project_id;
  std::string project_type;  // "original_writing" or "translation"
  std::string thread_id;
  std::string user_message;
  core::Json settings = core::Json::object();
  const project_read_tools::ProjectReadScope* read_scope = nullptr;
  std::optional<core::Json> attachment;
  std::optional<std::vector<std::string>> context_chapter_ids;
  std::optional<std::string> consult_template_id;
  std::optional<core::Json> consult_turn_hints;
  std::optional<core::Json> thread_history;
};

// The `ConsultPlanBundle` object.
core::Json attach_consult_context(const ConsultAttachInput& input);

// The texts in order, each once (exact comparison), without blank ones.
std::vector<std::string> dedupe_non_blank(const std::vector<std::string>& texts);

}  // namespace talmosk::consult_compile
