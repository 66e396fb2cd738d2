// Runs the strict mock provider server as a local server on 127.0.0.1 for
// browser tests, which cannot link it: the studio under test is pointed at
// the printed address.
//
//   tal-mosk-mock-provider <models-reply.json> [replies]
//
// Queues the file's JSON body `replies` times (default 64) as the answer to
// GET /v1/models, prints "Mock provider: http://127.0.0.1:<port>" once it
// listens, and serves until its standard input closes. It then writes every
// request's violations to standard error and exits 1 when there were any.
// A model list that reports its window (`data[0].meta.n_ctx`, as a llama.cpp
// server does) is held to it: a chat request whose prompt needs more tokens
// than the window is refused with 400 and recorded as a violation.
//
// A file "completions.json" beside the model list scripts the streamed
// answers to POST /v1/chat/completions, in order: a JSON list whose items are
// lists of content deltas (or objects {"deltas": [...], "reasoning": [...]},
// the reasoning deltas sent first), or objects {"reply": "<content>"}, answered
// at once as one plain (not streamed) completion ({"reply": ..., "held": true}:
// the same, held as one chunk). Each delta is one event and one network
// chunk, held until a line on standard input lets it go: "release <n>" lets
// the next n chunks go (1 without a number), in the order of the scripted
// answers; "open" lets every chunk go, now and later; "dump <file>" writes
// every request so far (method, path, headers, body) to <file> as a JSON list
// and then prints "Dumped <file>".
//
// A file "tool-model.json" beside the model list makes the server a
// tool-calling local model (support/mock_tool_model.hpp) once the scripted
// answers are used up: {"chapterIds": [...], "alwaysCallTools": bool,
// "refuseTools": bool, "neverAnswers": bool}.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/mock_provider_server.hpp"
#include "support/mock_tool_model.hpp"

namespace {

using talmosk::core::Json;
using talmosk::testing::MockChunkGate;
using talmosk::testing::MockSseScript;

std::string chunk_payload(const std::string& key, const std::string& text, bool last) {
  Json delta = Json::object();
  if (!last) delta[key] = text;
  Json choice{{"index", 0}, {"delta", delta}, {"finish_reason", last ? Json("stop") : Json(nullptr)}};
  return Json{{"id", "mock-completion"}, {"object", "chat.completion.chunk"}, {"choices", Json::array({choice})}}.dump();
}

std::vector<std::string> strings_of(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// A whole completion, as a server answers a request that does not stream.
Json completion_body(const std::string& text) {
  Json message{{"role", "assistant"}, {"content", text}};
  Json choice{{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
  return Json{{"id", "mock-completion"}, {"object", "chat.completion"}, {"choices", Json::array({choice})}};
}

// One scripted answer: its events, each ended by a cut so that each goes as its own chunk.
MockSseScript completion_script(const Json& item, std::shared_ptr<MockChunkGate> gate) {
  MockSseScript script;
  const Json deltas = item.is_object() ? item.value("deltas", Json::array()) : item;
  const Json reasoning = item.is_object() ? item.value("reasoning", Json::array()) : Json::array();
  for (const std::string& text : strings_of(reasoning)) script.payloads.push_back(chunk_payload("reasoning_content", text, false));
  for (const std::string& text : strings_of(deltas)) script.payloads.push_back(chunk_payload("content", text, false));
  script.payloads.push_back(chunk_payload("content", "", true));
  std::size_t offset = 0;
  for (const std::string& payload : script.payloads) {
    offset += std::string("data: ").size() + payload.size() + 2 * script.line_end.size();
    script.chunk_cuts.push_back(offset);
  }
  script.gate = std::move(gate);
  return script;
}

Json read_json_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return Json::parse(text.str(), nullptr, false);
}

// Every request so far, as the test that started the runner reads it.
void dump_requests(const talmosk::testing::MockProviderServer& server, const std::string& file) {
  Json list = Json::array();
  for (const talmosk::testing::RecordedRequest& request : server.requests()) {
    Json headers = Json::array();
    for (const auto& [name, value] : request.headers) headers.push_back(Json::array({name, value}));
    list.push_back(Json{{"method", request.method}, {"path", request.path}, {"headers", std::move(headers)}, {"body", request.body}});
  }
  std::ofstream(file) << list.dump();
  std::cout << "Dumped " << file << std::endl;
}

// Lets the scripted chunks go in the order of the answers.
class Releases {
 public:
  void add(std::shared_ptr<MockChunkGate> gate, std::size_t chunks) { gates_.push_back({std::move(gate), chunks, 0}); }

  void release(std::size_t count) {
    for (auto& held : gates_) {
      const std::size_t take = std::min(count, held.chunks - held.released);
      if (take > 0) held.gate->release(take);
      held.released += take;
      count -= take;
      if (count == 0) return;
    }
  }

  void open() {
    for (auto& held : gates_) held.gate->open();
  }

 private:
  struct Held {
    std::shared_ptr<MockChunkGate> gate;
    std::size_t chunks;
    std::size_t released;
  };
  std::vector<Held> gates_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tal-mosk-mock-provider <models-reply.json> [replies]\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  std::stringstream text;
  text << file.rdbuf();
  const talmosk::core::Json reply = talmosk::core::Json::parse(text.str(), nullptr, false);
  if (!file || reply.is_discarded()) {
    std::cerr << "tal-mosk-mock-provider: cannot read a JSON reply from " << argv[1] << "\n";
    return 2;
  }
  const int replies = argc > 2 ? std::stoi(argv[2]) : 64;

  talmosk::testing::MockProviderServer::Options options;
  options.kind = talmosk::testing::MockProviderServer::Kind::Local;
  const Json* models = talmosk::core::find_key(reply, "data");
  const Json* first = models != nullptr && models->is_array() && !models->empty() ? &models->front() : nullptr;
  const Json* window = first != nullptr ? talmosk::core::find_key_path(*first, "/meta/n_ctx") : nullptr;
  if (window != nullptr && window->is_number_unsigned() && window->get<std::uint64_t>() > 0) {
    options.context_window = window->get<std::uint64_t>();
  }
  talmosk::testing::MockProviderServer server(options);
  for (int i = 0; i < replies; ++i) server.reply_json("/v1/models", reply);

  const std::filesystem::path tool_model = std::filesystem::path(argv[1]).parent_path() / "tool-model.json";
  if (std::filesystem::exists(tool_model)) {
    const Json model = read_json_file(tool_model);
    if (!model.is_object()) {
      std::cerr << "tal-mosk-mock-provider: " << tool_model.string() << " is not a JSON object\n";
      return 2;
    }
    server.respond_with("/v1/chat/completions",
                        talmosk::testing::mock_tool_model({.chapter_ids = strings_of(model.value("chapterIds", Json::array())),
                                                           .refuse_tools = model.value("refuseTools", false),
                                                           .always_call_tools = model.value("alwaysCallTools", false),
                                                           .never_answers = model.value("neverAnswers", false)}));
  }

  Releases releases;
  const std::filesystem::path completions = std::filesystem::path(argv[1]).parent_path() / "completions.json";
  if (std::filesystem::exists(completions)) {
    const Json scripted = read_json_file(completions);
    if (!scripted.is_array()) {
      std::cerr << "tal-mosk-mock-provider: " << completions.string() << " is not a JSON list\n";
      return 2;
    }
    for (const Json& item : scripted) {
      if (item.is_object() && item.contains("reply")) {
        const Json body = completion_body(item.value("reply", std::string()));
        if (item.value("held", false)) {
          auto gate = std::make_shared<MockChunkGate>();
          releases.add(gate, 1);
          server.reply_held_json("/v1/chat/completions", body, std::move(gate));
        } else {
          server.reply_json("/v1/chat/completions", body);
        }
        continue;
      }
      auto gate = std::make_shared<MockChunkGate>();
      MockSseScript script = completion_script(item, gate);
      releases.add(gate, script.payloads.size() + (script.done_marker ? 1 : 0));
      server.reply_sse("/v1/chat/completions", std::move(script));
    }
  }
  std::cout << "Mock provider: " << server.base_url() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "open") {
      releases.open();
    } else if (command == "dump") {
      std::string target;
      std::getline(words >> std::ws, target);
      dump_requests(server, target);
    } else if (command == "release") {
      std::size_t count = 1;
      words >> count;
      releases.release(count);
    }
  }
  const auto violations = server.violations();
  for (const std::string& violation : violations) std::cerr << violation << "\n";
  return violations.empty() ? 0 : 1;
}
