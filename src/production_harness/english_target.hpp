// The check of an English target: the output must hold at least one ASCII
// letter. Pure; it only appends to the caller's issue list.
#pragma once

#include <cstdint>
#include <string_view>

#include "production_harness/issues.hpp"

namespace talmosk::production_harness {

// Appends a blocked "H_OUT_NO_TARGET_SCRIPT" when the target name is English,
// the trimmed output is not empty and it holds no letter A-Z or a-z.
void check_english_target_output(std::string_view output_text, std::string_view language_to,
                                 std::uint64_t output_chars, HarnessIssueList& issues);

}  // namespace talmosk::production_harness
