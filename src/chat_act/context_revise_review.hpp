// The context revise review: what the output harness needs to judge a
// chapter the assistant revised in context (the project's language pair, the
// style, the characters and the glossary, the chapter's source, the draft the
// revision started from and the revised text), gathered and handed to the
// harness's context revision verdict. The project documents are read through
// the path guard and the project read cache; nothing is written. The
// request's settings travel in the review input and are read for nothing but
// the style. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::chat_act {

// Reads project.json (language_from, else "English"; language_to, else
// "Burmese"), characters.json and terms.json, builds the review input and
// runs the harness pass. Errors: the project reader's texts.
core::Result<core::Json> run_context_revise_review(const core::Json& settings, std::string_view project_path,
                                                   std::string_view project_id, std::string_view chapter_id,
                                                   std::uint64_t chapter_number, std::string_view source_text,
                                                   std::string_view draft_text, std::string_view suggested_text);

// The harness call on a review input: missing or mistyped values take their
// defaults ("English", "Burmese", "natural", "", no characters or glossary
// unless arrays, no chapter number unless a non-negative integer). Never
// fails.
core::Json run_context_revise_harness_pass(const core::Json& input);

}  // namespace talmosk::chat_act
