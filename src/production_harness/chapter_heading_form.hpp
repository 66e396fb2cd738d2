// The chapter heading a translation opens with when its source opens with an
// English one ("Chapter 12: The Storm"), in the form the target language's
// check asks for. The translate prompt asks for this form and the language
// families check for it, so a translation made as the prompt says draws no
// heading warning. Pure functions; the pattern is compiled once and shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talmosk::production_harness {

// The number of the English chapter heading that `source_text` opens with
// (after white space; "chapter" in any letter case, then digits), as written:
// "12" for "Chapter 12: The Storm". None when the source opens otherwise.
std::optional<std::string> english_chapter_heading_number(std::string_view source_text);

// The heading the target's check asks for, numbered `number` (ASCII digits,
// turned into Myanmar digits for Burmese): "အခန်း (၁၂) -" for Burmese,
// "บทที่ 12 -" for Thai, "Kapitel 12" for German. None for a target whose
// checks ask for no heading form.
std::optional<std::string> target_chapter_heading(std::string_view language_to, std::string_view number);

}  // namespace talmosk::production_harness
