/*
 * Implements each intent test as a match against named catalogue patterns. Each test looks its
 * patterns up once into a function-local static reference, which stays valid because the catalogue
 * is never changed after loading. `asks_bible_only` calls `asks_world_extraction`, so a message
 * that asks for extraction is never a bible-only question.
 */
#include "chat_harness/intents.hpp"

#include "chat_harness/patterns.hpp"

namespace talmosk::chat_harness {

bool asks_world_extract_review(std::string_view message) {
  static const PatternList& names = chat_pattern("world extract names regex");
  static const PatternList& review = chat_pattern("world extract review regex");
  // Example: a message that the names pattern matches and that ends in "?" counts as a review
  // question even with no review word.
  return names.matches(message) && (review.matches(message) || message.find('?') != std::string_view::npos);
}

bool asks_bible_only(std::string_view message) {
  static const PatternList& bible = chat_pattern("bible only regex");
  return bible.matches(message) && !asks_world_extraction(message);
}

bool asks_proposal_inbox(std::string_view message) {
  static const PatternList& inbox = chat_pattern("proposal inbox regex");
  return inbox.matches(message);
}

bool asks_review_issues(std::string_view message) {
  static const PatternList& review = chat_pattern("review issues regex");
  // An empty message is refused before any pattern runs.
  return !message.empty() && review.matches(message);
}

bool asks_world_extraction(std::string_view message) {
  static const PatternList& extract = chat_pattern("extract world regex");
  return extract.matches(message);
}

}  // namespace talmosk::chat_harness
