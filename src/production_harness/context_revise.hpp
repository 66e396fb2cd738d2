// The verdict on a context revision: a chapter text the assistant revised
// from the chat, reviewed by the review harness in revise mode with the
// glossary as both the dictionary and the protected terms. Pure; never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::production_harness {

// {"ok": true, "revisionDebug": the report's `revision`, "qualityState",
// "harnessBlocked", "harnessWarningCount"}.
core::Json review_context_revision(std::string_view language_from, std::string_view language_to,
                                   std::string_view style, std::string_view source_text, std::string_view draft_text,
                                   std::string_view suggested_text, std::span<const core::Json> characters,
                                   std::span<const core::Json> glossary, std::optional<std::uint64_t> chapter_number);

}  // namespace talmosk::production_harness
