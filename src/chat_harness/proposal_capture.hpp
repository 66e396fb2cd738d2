// Proposal capture: the proposals an assistant reply carries as JSON, and the
// text the user should see instead of that JSON.
//
// Replies are untrusted text. JSON is read with the core reader and its
// nesting limit, so deeply nested brackets cannot exhaust the stack, and a
// pattern search that hits the engine's match limit counts as no match.
// Pure functions, safe from any thread; nothing here fails.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::chat_harness {

// {"displayText", "proposalCapture"}: the proposals of the reply's JSON
// (closed ```json fences; else an open fence to the end; else the text from
// the first "{" to the last "}"), expanded one level (arrays and `proposals`
// lists), read by the three item readers and de-duplicated by compact JSON
// (world proposals by their entry). `proposalCapture` always has `style`,
// `world` and `metadata`, and `worldExtract` when the reply suggested an
// extraction. The display text drops promotable blocks, JSON lead-in lines,
// the world-extract marker and, when something was captured, proposal
// headings; with `strict_display` (or no prose left) it lists the proposals.
core::Json capture_proposals_from_reply(std::string_view reply, bool strict_display);

// `text` trimmed and parsed as one JSON value; failing that, parsed again with
// every comma before a closing brace or bracket removed (also inside strings).
std::optional<core::Json> parse_json_lenient(std::string_view text);

// Whether the reply talks about proposals in JSON terms (a proposal kind
// inside a fence, world patch or listed-below wording) while no closed fence
// holds a promotable proposal.
bool detect_proposal_talk(std::string_view reply);

}  // namespace talmosk::chat_harness
