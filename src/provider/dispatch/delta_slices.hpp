// Cutting a whole text into the pieces in which it reaches a delta sink,
// when a provider (or the fake provider) answers at once rather than as a
// stream. Pure apart from the sends; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "provider/wire/stream_delta.hpp"

namespace talmosk::provider {

inline constexpr std::size_t kDeltaPieceBytes = 48;

// The length of the first piece of `text`: at most 48 bytes, ending on a
// character boundary; a character longer than that is one whole piece. 0 only
// for an empty text. Pieces so cut, joined in order, give the text back.
std::size_t next_delta_piece_length(std::string_view text);

// Sends `text` piece by piece with the given flag; an empty text or no sink
// sends nothing, and a closed channel drops the pieces.
void send_text_in_pieces(const std::optional<StreamDeltaSender>& deltas, bool reasoning, std::string_view text);

}  // namespace talmosk::provider
