// The provider side of a consult turn: its context window, whether it runs on
// a local model server, and the orchestration record that travels with the
// compiled turn. Pure; safe from any thread.
#pragma once

#include <cstdint>

#include "core/json.hpp"

namespace talmosk::consult_compile {

struct ConsultOrchestrationResult {
  core::Json orchestration;  // orchestrationHints, maxOutputTokens, profile ids, localAdapterHints, modelLayerHints
  std::uint32_t context_window_tokens = 0;
  bool local_adapter = false;
};

// Window: localServerContextWindowTokens, else probedContextWindowTokens
// (non-negative JSON integers, kept to their low 32 bits), else the
// catalogue default of the resolved profile, else 128000.
ConsultOrchestrationResult resolve_consult_context_window(const core::Json& settings);

}  // namespace talmosk::consult_compile
