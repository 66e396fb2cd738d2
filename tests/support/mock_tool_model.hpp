// A tool-calling chat model for the strict mock provider server, answering
// chat-completions requests (the local server's and OpenAI's) and OpenAI
// Responses requests as a model that reads the book before it answers:
//
//  - the first request that declares `read_chapter` is answered with one
//    `read_chapter` call for the chapter its last user message names
//    ("Chapter <n>", any letter case, the n-th id given), whatever evidence
//    it already holds; with `always_call_tools` every request that declares
//    it is, each call with its own id (the first chapter when none is
//    named), as a model does that never thinks it has read enough;
//  - any other request that carries a chapter read (a tool message or a
//    function_call_output, or the local tool-form text "### Tool:
//    read_chapter") is answered with prose that quotes the last read's
//    first sentence;
//  - anything else is answered with kMockToolModelNoEvidence.
//
// With `never_answers` (which implies `always_call_tools`) even a request
// that declares no tools is answered with a `read_chapter` call, as a model
// does that keeps asking once its tools are taken away and so never answers.
//
// A request with "stream": true is answered as a stream whose tool call and
// text arrive in several fragments; otherwise as one completion. With
// `refuse_tools` the model plays a server without tool support: a request
// that has a `tools` key gets HTTP 400 naming tools.
//
// One responder plays one conversation: it remembers that it made its
// call. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "support/mock_provider_server.hpp"

namespace talmosk::testing {

inline constexpr std::string_view kMockToolModelNoEvidence = "I have not read the chapter.";
inline constexpr std::string_view kMockToolModelQuoteHead = "The chapter opens: ";

struct MockToolModelOptions {
  std::vector<std::string> chapter_ids;  // "Chapter 1" names the first
  bool refuse_tools = false;
  bool always_call_tools = false;
  bool never_answers = false;
};

MockProviderServer::Responder mock_tool_model(MockToolModelOptions options);

// The first sentence of a read's text: the first line that is neither a
// heading ("#...") nor a label ending in ":", up to and with its first
// full stop.
std::string first_sentence_of_read(std::string_view text);

// The prose the model answers with once it holds `read_text`.
std::string mock_tool_model_answer(std::string_view read_text);

}  // namespace talmosk::testing
