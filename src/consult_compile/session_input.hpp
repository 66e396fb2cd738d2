// The start input of one consult turn: what the chat gives the consult session
// and what the turn compiler reads. The consult graph keeps it in its state
// document; the compiler only reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::consult_compile {

struct ConsultSessionStartInput {
  std::string project_id{};
  std::string project_path{};
  std::optional<std::string> project_type{};
  std::string thread_id{};
  std::string user_message{};
  std::optional<core::Json> attachment{};
  std::optional<std::vector<std::string>> context_chapter_ids{};
  std::optional<std::string> consult_template_id{};
  std::optional<core::Json> consult_turn_hints{};  // with its `chapterIds`
  std::optional<core::Json> operational_context{};
  std::optional<core::Json> thread_history{};  // stored chat messages: role, content, createdAt, harness
  std::optional<core::Json> settings{};        // provider settings of the turn
  std::optional<core::Json> files{};           // the turn's preloaded project files map
  std::optional<std::string> supervisor_parent_run_id{};
};

// Compiles one consult turn into its provider-bound document (`ok`,
// `compileOnly`, `runId`, `messages`, `contextManifest`, `turnPlan`, ...).
// The input is only read; the error arm carries the read-scope error text.
core::Result<core::Json> compile_consult_turn(const ConsultSessionStartInput& input, std::string_view run_id);

}  // namespace talmosk::consult_compile
