// The response harness: checks one assistant reply after the provider rounds
// of a consult turn.
//
// It blocks replies that are empty or claim what the assistant cannot have
// done (written project files, deleted pending world extraction proposals) and
// warns about prompt echoes, stock phrases, very short answers, extraction
// asked for without chapters, canon conflicts, naming misses, invented style
// rules and false claims that compiled context cannot be read. A pure function
// of its inputs, safe from any thread; it never fails.
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace talmosk::chat_harness {

// The eleven checks, in order; returns the HarnessReport, `ok` false only for
// an empty reply, a false persist claim or a false proposal mutation claim.
// `manifest` is the turn's context manifest (pass an empty object when there
// is none); keys of another type count as absent.
core::Json check_assistant_response(std::string_view reply_text, std::string_view user_message,
                                    const core::Json& manifest);

}  // namespace talmosk::chat_harness
