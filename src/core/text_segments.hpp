// Text segmentation by the default Unicode rules: word boundaries and
// extended grapheme clusters.
//
// Word boundaries are computed from each character's Word_Break property by
// the default word rules alone, with no dictionary segmentation: scripts
// written without spaces (Myanmar, Thai, ...) therefore split at every
// base letter, its combining marks staying with it. Pure functions over
// UTF-8 text (invalid bytes count as U+FFFD); any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talmosk::core {

// The segments between consecutive default word boundaries, in order; their
// concatenation is the text.
std::vector<std::string> split_default_words(std::string_view text);

// The number of extended grapheme clusters of the text.
std::size_t grapheme_cluster_count(std::string_view text);

// The first `count` extended grapheme clusters of the text (all when fewer).
std::string prefix_grapheme_clusters(std::string_view text, std::size_t count);

}  // namespace talmosk::core
