/*
 * Cuts a text into pieces of at most 48 bytes that end on UTF-8 character boundaries, and sends
 * those pieces in order to an optional delta sink.
 */
#include "provider/dispatch/delta_slices.hpp"

#include <algorithm>
#include <string>

namespace talmosk::provider {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t next_delta_piece_length(std::string_view text) {
  std::size_t cut = std::min(kDeltaPieceBytes, text.size());
  while (cut > 0 && cut < text.size() && is_continuation_byte(text[cut])) --cut;
  // No boundary was found in the first 48 bytes, so the whole leading character becomes the piece.
  if (cut == 0 && !text.empty()) {
    cut = 1;
    while (cut < text.size() && is_continuation_byte(text[cut])) ++cut;
  }
  return cut;
}

void send_text_in_pieces(const std::optional<StreamDeltaSender>& deltas, bool reasoning, std::string_view text) {
  if (!deltas) return;
  while (!text.empty()) {
    const std::size_t cut = next_delta_piece_length(text);
    deltas->send(StreamDelta{std::string(text.substr(0, cut)), reasoning});
    text.remove_prefix(cut);
  }
}

}  // namespace talmosk::provider
