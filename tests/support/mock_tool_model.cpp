/*
 * Builds a responder that plays a model using a read_chapter tool, in chat-completions or
 * Responses dialect, as a plain body or a stream. For each request it parses the body and rebuilds
 * the turns from chat messages or Responses input items. It then refuses tools, asks for a
 * read_chapter call on the chapter named in the last user text, or answers by quoting the first
 * sentence of the last chapter read, falling back to a no-evidence text. An asked flag and a call
 * counter are shared by every copy of the responder, so without the forcing options only the first
 * request that declares the tool is asked to call it.
 */
#include "support/mock_tool_model.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <regex>

namespace talmosk::testing {
namespace {

using core::Json;

// A chapter's text may also arrive inline in an ordinary turn, after this heading and up to the
// next "\n\n### Tool: ".
constexpr std::string_view kReadBlock = "### Tool: read_chapter\n";

// One turn of the conversation, whatever the dialect wrote it as.
struct Turn {
  std::string role;  // "user", "assistant", "system" or "tool"
  std::string text;
};

bool declares_read_chapter(const Json& body) {
  const Json* tools = core::find_key(body, "tools");
  if (tools == nullptr || !tools->is_array()) return false;
  for (const Json& tool : *tools) {
    const Json* function = core::find_key(tool, "function");
    // In chat bodies the name sits under "function"; in Responses bodies it sits on the tool
    // itself.
    if (core::string_at(function != nullptr ? *function : tool, "name") == "read_chapter") return true;
  }
  return false;
}

std::vector<Turn> conversation(const Json& body, bool responses) {
  std::vector<Turn> turns;
  if (!responses) {
    for (const Json& message : body.value("messages", Json::array())) {
      turns.push_back({core::string_at(message, "role").value_or(""), core::string_at(message, "content").value_or("")});
    }
    return turns;
  }
  // Responses input: function_call_output items become tool turns, messages join the text of their
  // parts, and any other item type is skipped.
  for (const Json& item : body.value("input", Json::array())) {
    const std::string type = core::string_at(item, "type").value_or("");
    if (type == "function_call_output") {
      turns.push_back({"tool", core::string_at(item, "output").value_or("")});
    } else if (type == "message") {
      std::string text;
      for (const Json& part : item.value("content", Json::array())) text += core::string_at(part, "text").value_or("");
      turns.push_back({core::string_at(item, "role").value_or(""), std::move(text)});
    }
  }
  return turns;
}

// The text of the last chapter read the conversation carries, if any.
std::optional<std::string> chapter_read(const std::vector<Turn>& turns) {
  std::optional<std::string> found;
  // Later turns replace earlier finds, so the last tool output or inline block wins.
  for (const Turn& turn : turns) {
    if (turn.role == "tool") {
      found = turn.text;
      continue;
    }
    const std::size_t at = turn.text.find(kReadBlock);
    if (at == std::string::npos) continue;
    std::string block = turn.text.substr(at + kReadBlock.size());
    if (const std::size_t next = block.find("\n\n### Tool: "); next != std::string::npos) block.resize(next);
    found = std::move(block);
  }
  return found;
}

std::string last_user_text(const std::vector<Turn>& turns) {
  std::string text;
  for (const Turn& turn : turns) {
    if (turn.role == "user") text = turn.text;
  }
  return text;
}

// "Read chapter 2" gives ids[1]; chapter 0 or a number past the list gives nothing.
std::optional<std::string> named_chapter(const std::string& text, const std::vector<std::string>& ids) {
  static const std::regex chapter(R"(chapter\s+(\d+))", std::regex::icase);
  std::smatch found;
  if (!std::regex_search(text, found, chapter)) return std::nullopt;
  const std::size_t n = std::stoul(found[1]);
  if (n == 0 || n > ids.size()) return std::nullopt;
  return ids[n - 1];
}

MockReply stream_of(std::vector<std::string> payloads) {
  MockSseScript script;
  script.payloads = std::move(payloads);
  return MockReply{.content_type = "text/event-stream", .sse = std::move(script)};
}

// ---- chat completions ----

std::string chat_chunk(const Json& delta, const Json& finish) {
  return Json{{"id", "mock-tool-model"},
              {"object", "chat.completion.chunk"},
              {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}
      .dump();
}

Json chat_completion(Json message, std::string_view finish) {
  return Json{{"id", "mock-tool-model"},
              {"object", "chat.completion"},
              {"choices", Json::array({{{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish}}})},
              {"usage", {{"prompt_tokens", 40}, {"completion_tokens", 12}, {"total_tokens", 52}}}};
}

MockReply chat_call_reply(const std::string& call_id, const std::string& arguments, bool stream) {
  if (!stream) {
    const Json call{{"id", call_id}, {"type", "function"}, {"function", {{"name", "read_chapter"}, {"arguments", arguments}}}};
    return MockReply{.body = chat_completion(Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}},
                                             "tool_calls")
                                 .dump()};
  }
  // The call in three fragments: its head, then the arguments in two halves.
  const std::size_t half = arguments.size() / 2;
  return stream_of({chat_chunk({{"tool_calls", {{{"index", 0}, {"id", call_id}, {"type", "function"},
                                                 {"function", {{"name", "read_chapter"}, {"arguments", ""}}}}}}},
                               nullptr),
                    chat_chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", arguments.substr(0, half)}}}}}}},
                               nullptr),
                    chat_chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", arguments.substr(half)}}}}}}},
                               nullptr),
                    chat_chunk(Json::object(), "tool_calls")});
}

MockReply chat_text_reply(const std::vector<std::string>& pieces, const std::string& text, bool stream) {
  // Without streaming the whole text goes in one message and the pieces are unused.
  if (!stream) return MockReply{.body = chat_completion(Json{{"role", "assistant"}, {"content", text}}, "stop").dump()};
  std::vector<std::string> payloads;
  for (const std::string& piece : pieces) payloads.push_back(chat_chunk({{"content", piece}}, nullptr));
  payloads.push_back(chat_chunk(Json::object(), "stop"));
  return stream_of(std::move(payloads));
}

// ---- Responses ----

Json responses_body(Json output) {
  return Json{{"status", "completed"},
              {"output", std::move(output)},
              {"usage", {{"input_tokens", 40}, {"output_tokens", 12}, {"total_tokens", 52}}}};
}

MockReply responses_call_reply(const std::string& call_id, const std::string& arguments, bool stream) {
  const Json item{{"type", "function_call"}, {"call_id", call_id}, {"name", "read_chapter"}, {"arguments", arguments}};
  const Json body = responses_body(Json::array({item}));
  if (!stream) return MockReply{.body = body.dump()};
  // The stream sends the finished call item, then a completion event that repeats the whole body.
  return stream_of({Json{{"type", "response.output_item.done"}, {"item", item}}.dump(),
                    Json{{"type", "response.completed"}, {"response", body}}.dump()});
}

MockReply responses_text_reply(const std::vector<std::string>& pieces, const std::string& text, bool stream) {
  const Json message{{"type", "message"},
                     {"role", "assistant"},
                     {"content", Json::array({{{"type", "output_text"}, {"text", text}}})}};
  const Json body = responses_body(Json::array({message}));
  if (!stream) return MockReply{.body = body.dump()};
  std::vector<std::string> payloads;
  for (const std::string& piece : pieces) {
    payloads.push_back(Json{{"type", "response.output_text.delta"}, {"delta", piece}}.dump());
  }
  payloads.push_back(Json{{"type", "response.completed"}, {"response", body}}.dump());
  return stream_of(std::move(payloads));
}

MockReply call_reply(bool responses, std::size_t call, const std::string& chapter_id, bool stream) {
  // The counter is incremented before use, so ids start at call-read-1.
  const std::string call_id = "call-read-" + std::to_string(call);
  const std::string arguments = Json{{"chapterId", chapter_id}, {"field", "source"}}.dump();
  return responses ? responses_call_reply(call_id, arguments, stream) : chat_call_reply(call_id, arguments, stream);
}

// The text in three pieces, each sent as its own delta.
MockReply text_reply(bool responses, const std::string& text, bool stream) {
  // The last piece takes the remainder: a 10-byte text splits as 3, 3 and 4 bytes.
  const std::size_t third = text.size() / 3;
  const std::vector<std::string> pieces{text.substr(0, third), text.substr(third, third), text.substr(2 * third)};
  return responses ? responses_text_reply(pieces, text, stream) : chat_text_reply(pieces, text, stream);
}

}  // namespace

// Skips empty lines, lines starting with '#' and lines ending in ':', then returns the first other
// line up to and including its first '.', or the whole line if it has none. For "# Ch
// 1\nIntro:\nShe ran. Then." this gives "She ran.".
std::string first_sentence_of_read(std::string_view text) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(from, end - from);
    from = end + 1;
    if (line.empty() || line.front() == '#' || line.back() == ':') continue;
    const std::size_t stop = line.find('.');
    return std::string(stop == std::string_view::npos ? line : line.substr(0, stop + 1));
  }
  return {};
}

std::string mock_tool_model_answer(std::string_view read_text) {
  return std::string(kMockToolModelQuoteHead) + "\"" + first_sentence_of_read(read_text) + "\"";
}

MockProviderServer::Responder mock_tool_model(MockToolModelOptions options) {
  // Shared pointers let every copy of the std::function see the same flag and counter.
  auto asked = std::make_shared<std::atomic<bool>>(false);
  auto calls = std::make_shared<std::atomic<std::size_t>>(0);
  return [options = std::move(options), asked, calls](const RecordedRequest& request) {
    const Json body = request.json();
    const bool stream = core::bool_at(body, "stream") == true;
    const bool responses = request.dialect == MockDialect::OpenAiResponses;
    // Only the presence of a "tools" key is checked, not its contents.
    if (options.refuse_tools && core::find_key(body, "tools") != nullptr) {
      return MockReply{.status = 400,
                       .body = Json{{"error", {{"message", "tools are not supported by this server"}}}}.dump()};
    }
    const std::vector<Turn> turns = conversation(body, responses);
    const bool always = options.always_call_tools || options.never_answers;
    // exchange(true) is false only the first time a request reaches it, and it is never reached
    // when never_answers is set or the tool is not declared. With always set, every request that
    // declares the tool is asked for a call.
    if (options.never_answers || (declares_read_chapter(body) && (!asked->exchange(true) || always))) {
      std::optional<std::string> chapter = named_chapter(last_user_text(turns), options.chapter_ids);
      // When a call is forced and the user named no chapter, the first chapter id is used.
      if (!chapter && always && !options.chapter_ids.empty()) chapter = options.chapter_ids.front();
      if (chapter) return call_reply(responses, ++*calls, *chapter, stream);
    }
    // If no chapter was named, even on the first ask, the flag stays spent and the reply falls
    // through to text.
    if (auto read = chapter_read(turns)) return text_reply(responses, mock_tool_model_answer(*read), stream);
    return text_reply(responses, std::string(kMockToolModelNoEvidence), stream);
  };
}

}  // namespace talmosk::testing
