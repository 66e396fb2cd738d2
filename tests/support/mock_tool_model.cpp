#include "support/mock_tool_model.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <regex>

namespace talmosk::testing {
namespace {

using core::Json;

constexpr std::string_view kReadBlock = "### Tool: read_chapter\n";

bool declares_read_chapter(const Json& body) {
  const Json* tools = core::find_key(body, "tools");
  if (tools == nullptr || !tools->is_array()) return false;
  for (const Json& tool : *tools) {
    const Json* function = core::find_key(tool, "function");
    if (function != nullptr && core::string_at(*function, "name") == "read_chapter") return true;
  }
  return false;
}

// The text of the last chapter read the conversation carries, if any.
std::optional<std::string> chapter_read(const Json& messages) {
  std::optional<std::string> found;
  for (const Json& message : messages) {
    const std::string content = core::string_at(message, "content").value_or("");
    if (core::string_at(message, "role") == "tool") {
      found = content;
      continue;
    }
    const std::size_t at = content.find(kReadBlock);
    if (at == std::string::npos) continue;
    std::string block = content.substr(at + kReadBlock.size());
    if (const std::size_t next = block.find("\n\n### Tool: "); next != std::string::npos) block.resize(next);
    found = std::move(block);
  }
  return found;
}

std::string last_user_text(const Json& messages) {
  std::string text;
  for (const Json& message : messages) {
    if (core::string_at(message, "role") == "user") text = core::string_at(message, "content").value_or("");
  }
  return text;
}

std::optional<std::string> named_chapter(const std::string& text, const std::vector<std::string>& ids) {
  static const std::regex chapter(R"(chapter\s+(\d+))", std::regex::icase);
  std::smatch found;
  if (!std::regex_search(text, found, chapter)) return std::nullopt;
  const std::size_t n = std::stoul(found[1]);
  if (n == 0 || n > ids.size()) return std::nullopt;
  return ids[n - 1];
}

std::string chunk(const Json& delta, const Json& finish) {
  return Json{{"id", "mock-tool-model"},
              {"object", "chat.completion.chunk"},
              {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}
      .dump();
}

Json completion(Json message, std::string_view finish) {
  return Json{{"id", "mock-tool-model"},
              {"object", "chat.completion"},
              {"choices", Json::array({{{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish}}})},
              {"usage", {{"prompt_tokens", 40}, {"completion_tokens", 12}, {"total_tokens", 52}}}};
}

MockReply tool_call_reply(const std::string& chapter_id, bool stream) {
  const std::string arguments = Json{{"chapterId", chapter_id}, {"field", "source"}}.dump();
  if (!stream) {
    const Json call{{"id", "call-read-1"},
                    {"type", "function"},
                    {"function", {{"name", "read_chapter"}, {"arguments", arguments}}}};
    return MockReply{.body = completion(Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}},
                                        "tool_calls")
                                 .dump()};
  }
  // The call in three fragments: its head, then the arguments in two halves.
  const std::size_t half = arguments.size() / 2;
  MockSseScript script;
  script.payloads = {
      chunk({{"tool_calls", {{{"index", 0}, {"id", "call-read-1"}, {"type", "function"},
                              {"function", {{"name", "read_chapter"}, {"arguments", ""}}}}}}},
            nullptr),
      chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", arguments.substr(0, half)}}}}}}}, nullptr),
      chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", arguments.substr(half)}}}}}}}, nullptr),
      chunk(Json::object(), "tool_calls")};
  return MockReply{.content_type = "text/event-stream", .sse = std::move(script)};
}

MockReply text_reply(const std::string& text, bool stream) {
  if (!stream) return MockReply{.body = completion(Json{{"role", "assistant"}, {"content", text}}, "stop").dump()};
  MockSseScript script;
  const std::size_t third = text.size() / 3;
  for (const std::string& piece : {text.substr(0, third), text.substr(third, third), text.substr(2 * third)}) {
    script.payloads.push_back(chunk({{"content", piece}}, nullptr));
  }
  script.payloads.push_back(chunk(Json::object(), "stop"));
  return MockReply{.content_type = "text/event-stream", .sse = std::move(script)};
}

}  // namespace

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
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [options = std::move(options), called](const RecordedRequest& request) {
    const Json body = request.json();
    const bool stream = core::bool_at(body, "stream") == true;
    if (options.refuse_tools && core::find_key(body, "tools") != nullptr) {
      return MockReply{.status = 400,
                       .body = Json{{"error", {{"message", "tools are not supported by this server"}}}}.dump()};
    }
    const Json messages = body.value("messages", Json::array());
    if (declares_read_chapter(body) && !called->exchange(true)) {
      if (auto chapter = named_chapter(last_user_text(messages), options.chapter_ids)) {
        return tool_call_reply(*chapter, stream);
      }
    }
    if (auto read = chapter_read(messages)) return text_reply(mock_tool_model_answer(*read), stream);
    return text_reply(std::string(kMockToolModelNoEvidence), stream);
  };
}

}  // namespace talmosk::testing
