// The summary memory of earlier chapters carried into a production prompt:
// many possibly multi-line texts, oldest first, folded into one bounded block
// in which the newest material wins and repeated lines appear once.
//
// Pure text work, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace talmosk::production_graph {

// Trimmed non-empty lines of `texts`; of lines whose key (the line without
// leading white space, "#", "*", "-" and U+2022) repeats, only the newest is
// kept, at its own place. Then the newest `line_limit` lines; then the
// oldest lines are dropped while more than one is kept and the block exceeds
// `byte_limit` bytes; a single line still too long is cut before its last
// space (else Myanmar section sign, else " - ") in the first `byte_limit`
// bytes when that lies beyond 55 % of the limit, else at the limit, never
// inside a character. Lines are joined with "\n"; no trailing line feed.
std::string build_summary_memory_text(const std::vector<std::string>& texts, std::size_t line_limit,
                                      std::size_t byte_limit);

}  // namespace talmosk::production_graph
