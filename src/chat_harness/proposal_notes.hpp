// Plain texts made from a proposal capture: the display text of a reply that
// carried proposals, the compact summary of what a turn captured, and the note
// that keeps that summary in the thread history sent to the model.
//
// A capture is the JSON `ProposalCapture` ({"style", "world", "metadata"} and
// optional members); members that are missing or not arrays count as empty,
// and JSON null counts as an empty capture. The section labels come from the
// data file style_sections.json, read once. Pure functions, safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::chat_harness {

// The short label of a Style Bible section key ("toneRegister" gives
// "Tone & register"); any other key is its own label.
std::string style_section_label(std::string_view key);

// The text shown for a reply: `text` trimmed, unless the capture holds a
// style, metadata or world proposal and either `force` is set or the trimmed
// text is empty; then one line per proposal (style, then metadata, then
// world), separated by blank lines.
std::string capture_display_text(std::string_view text, const core::Json& capture, bool force);

// "[Captured proposals this turn: style/x, metadata/y, world/z]" and, when
// style proposals were captured, "[Prior style proposals captured:" with one
// detail line per style proposal; "" when the capture names nothing.
std::string summarize_captured_proposals(const core::Json& capture);

// The thread-history message handed on to the provider ({"role", "content"})
// for one stored message ({"role", "content", "harness"?}): only "user" and
// "assistant" messages, content trimmed, an assistant message with the
// summary lines of its stored `harness.proposalCapture` that its content does
// not already hold appended after a blank line. None for other roles and for
// a message whose content ends up empty.
std::optional<core::Json> note_captured_proposals(const core::Json& message);

}  // namespace talmosk::chat_harness
