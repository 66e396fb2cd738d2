// What a user message asks about: the intent tests built from the pattern
// catalogue (see patterns.hpp). Callers pass the message trimmed; each test is
// a pure function and safe from any thread.
#pragma once

#include <string_view>

namespace talmosk::chat_harness {

// A world extraction review: the world-extract names pattern matches and
// either the review-word pattern matches or the message holds a "?".
bool asks_world_extract_review(std::string_view message);

// A question about the bibles alone: the bible pattern matches and the
// extract-world pattern does not.
bool asks_bible_only(std::string_view message);

// The proposal inbox: pending proposals, what is waiting for review, ...
bool asks_proposal_inbox(std::string_view message);

// Review issues (open issues, what is blocked on a chapter, ...): a non-empty
// message that one of the review-issue patterns matches.
bool asks_review_issues(std::string_view message);

// World extraction (extract, queue extraction, new or world entities).
bool asks_world_extraction(std::string_view message);

}  // namespace talmosk::chat_harness
