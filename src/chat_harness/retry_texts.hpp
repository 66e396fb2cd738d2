// The fixed model-facing and user-facing texts of the structured-output retry
// and the required-proposal-JSON check, from the data file retry_texts.json.
//
// Parsed once on first use under a thread-safe one-time initialisation and
// read-only afterwards; a defective document stops the process with
// "chat harness retry texts: " and the error.
#pragma once

#include <string>
#include <vector>

namespace talmosk::chat_harness {

// Lines appended to the full retry form when the rule holds: the template id
// equals `template_id` exactly, or the registered spec expects `expected_kind`.
struct RetryTail {
  std::string template_id;    // empty when the rule is by kind
  std::string expected_kind;  // empty when the rule is by template id
  std::vector<std::string> lines;
};

struct RequiredJsonMessage {
  std::string template_id;
  std::string message;
};

struct RetryTexts {
  std::vector<std::string> short_form;  // when the template's registered spec is not strict
  std::vector<std::string> full_form;   // the fixed lines of the strict form
  std::vector<RetryTail> tails;         // tried in order; the first that holds is used
  std::vector<RequiredJsonMessage> required_json_messages;
  std::string required_json_world_patch_template;  // whose message other world_patch templates share
  std::string required_json_default;
};

const RetryTexts& retry_texts();

}  // namespace talmosk::chat_harness
