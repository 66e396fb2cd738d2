// The strict request rules of the mock provider server, per dialect.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/unicode.hpp"
#include "support/mock_provider_server.hpp"

namespace talmosk::testing {

namespace {

using core::Json;

// Collects the broken rules of one request.
class Rules {
 public:
  // Holds a reference to the caller's list, so every broken rule lands there; the list must
  // outlive this object, as the broken vector in check_mock_request does.
  explicit Rules(std::vector<std::string>& out) : out_(out) {}

  // Records the rule text only when it does not hold and hands the verdict back, so callers can
  // write `if (!require(...)) return;` to skip checks that would touch missing or wrongly typed
  // members.
  bool require(bool holds, std::string rule) {
    if (!holds) out_.push_back(std::move(rule));
    return holds;
  }

  // The object has every `required` key and no key outside `allowed`.
  bool keys(const Json& object, std::string_view what, std::initializer_list<std::string_view> required,
            std::initializer_list<std::string_view> optional = {}) {
    // A non-object yields exactly one message and no key checks, since contains and items would
    // mean nothing on it.
    if (!require(object.is_object(), std::string(what) + " must be an object")) return false;
    // `ok &=` rather than `&&` keeps every require call running, so one request reports all its
    // missing and unexpected keys at once instead of stopping at the first.
    bool ok = true;
    for (const std::string_view key : required) {
      ok &= require(object.contains(key), std::string(what) + " lacks `" + std::string(key) + "`");
    }
    // For example, {"role":"x","name":"y"} checked with required {"role","content"} records both
    // "lacks `content`" and "has the unexpected key `name`", and returns false.
    for (const auto& member : object.items()) {
      const auto listed = [&](std::initializer_list<std::string_view> keys) {
        return std::find(keys.begin(), keys.end(), member.key()) != keys.end();
      };
      ok &= require(listed(required) || listed(optional),
                    std::string(what) + " has the unexpected key `" + member.key() + "`");
    }
    return ok;
  }

  // A missing key and a value that is present but not a string both fail with the same message,
  // formed as "<what>.<key> must be a string".
  bool string_at(const Json& object, std::string_view key, std::string_view what) {
    const Json* value = core::find_key(object, key);
    return require(value != nullptr && value->is_string(),
                   std::string(what) + "." + std::string(key) + " must be a string");
  }

  // A tool-call argument text must be one JSON object.
  void arguments_text(const Json& value, std::string_view what) {
    // The arguments travel as a JSON text inside a string; a non-string stops here so
    // get<std::string> below is never reached on another type.
    if (!require(value.is_string(), std::string(what) + " arguments must be a JSON text")) return;
    // A text that does not parse, and one that parses to an array or number, both fail the next
    // rule.
    const auto parsed = core::parse_json(value.get<std::string>());
    require(parsed && parsed->is_object(), std::string(what) + " arguments must hold a JSON object");
  }

 private:
  std::vector<std::string>& out_;
};

// A null pointer, meaning an absent key, counts as failing; a JSON null passes, so a required
// temperature key may carry null.
bool is_number_or_null(const Json* value) { return value != nullptr && (value->is_number() || value->is_null()); }

// With no expected value the header must be absent; with one it must match exactly, and a missing
// header fails too because an empty optional never equals a filled one.
void check_header(Rules& rules, const RecordedRequest& request, std::string_view name,
                  const std::optional<std::string>& expected) {
  const std::optional<std::string> value = request.header(name);
  if (!expected) {
    rules.require(!value, "must not send the header " + std::string(name));
  } else {
    rules.require(value == expected, "header " + std::string(name) + " must be " + *expected);
  }
}

void check_json_content_type(Rules& rules, const RecordedRequest& request) {
  // A prefix match lets a parameter such as "; charset=utf-8" follow the media type.
  const auto type = request.header("Content-Type");
  rules.require(type && type->starts_with("application/json"), "Content-Type must be application/json");
}

// ---- OpenAI chat completions (and the local server's messages) ----

void check_chat_tools(Rules& rules, const Json& body) {
  // The tools key is optional; when present it may not be an empty array.
  const Json* tools = core::find_key(body, "tools");
  if (tools == nullptr) return;
  if (!rules.require(tools->is_array() && !tools->empty(), "tools must be a non-empty array")) return;
  for (const Json& tool : *tools) {
    if (!rules.keys(tool, "tool", {"type", "function"})) continue;
    rules.require(tool["type"] == "function", "tool.type must be function");
    // description is required here, and parameters must be present though its shape is not
    // examined.
    if (rules.keys(tool["function"], "tool.function", {"name", "description", "parameters"})) {
      rules.string_at(tool["function"], "name", "tool.function");
      rules.string_at(tool["function"], "description", "tool.function");
    }
  }
}

void check_chat_messages(Rules& rules, const Json& messages) {
  if (!rules.require(messages.is_array(), "messages must be an array")) return;
  // Ids grow as the messages are walked in order, so a tool message passes only if an assistant
  // message earlier in the list issued that call id.
  std::unordered_set<std::string> call_ids;
  for (const Json& message : messages) {
    const Json* role = core::find_key(message, "role");
    if (!rules.require(role != nullptr && role->is_string(), "message.role must be a string")) continue;
    // The tool role is tested before tool_calls, so a tool message is never checked as a tool-call
    // message even if it carries that key.
    if (*role == "tool") {
      if (rules.keys(message, "tool message", {"role", "tool_call_id", "content"})) {
        rules.string_at(message, "content", "tool message");
        const auto id = core::string_at(message, "tool_call_id");
        rules.require(id && call_ids.contains(*id), "a tool message must answer a call made before it");
      }
    } else if (message.contains("tool_calls")) {
      if (!rules.keys(message, "assistant tool-call message", {"role", "content", "tool_calls"})) continue;
      // The keys check above has already ensured content exists, so content must be explicitly
      // null, not merely absent.
      rules.require(*role == "assistant" && message["content"].is_null(),
                    "a tool-call message is an assistant message with null content");
      for (const Json& call : message["tool_calls"]) {
        if (!rules.keys(call, "tool_calls entry", {"id", "type", "function"})) continue;
        // Only ids that are strings are remembered; a call with a broken id cannot later be
        // answered.
        if (rules.string_at(call, "id", "tool_calls entry")) call_ids.insert(call["id"].get<std::string>());
        rules.require(call["type"] == "function", "tool_calls entry type must be function");
        if (rules.keys(call["function"], "tool_calls function", {"name", "arguments"})) {
          rules.arguments_text(call["function"]["arguments"], "tool_calls function");
        }
      }
    } else if (rules.keys(message, "message", {"role", "content"})) {
      rules.string_at(message, "content", "message");
    }
  }
}

void check_openai_chat(Rules& rules, const Json& body) {
  // Returning on a broken key set keeps the later body["messages"] lookup on a key known to exist.
  if (!rules.keys(body, "body", {"model", "messages", "temperature"}, {"tools", "max_tokens", "stream"})) return;
  rules.string_at(body, "model", "body");
  rules.require(is_number_or_null(core::find_key(body, "temperature")), "temperature must be a number");
  if (const Json* limit = core::find_key(body, "max_tokens")) {
    // is_number_unsigned rejects negatives and floats, so 256 passes while -1 and 256.5 fail.
    rules.require(limit->is_number_unsigned(), "max_tokens must be a non-negative integer");
  }
  if (const Json* stream = core::find_key(body, "stream")) rules.require(stream->is_boolean(), "stream must be a flag");
  check_chat_messages(rules, body["messages"]);
  check_chat_tools(rules, body);
}

// ---- OpenAI Responses ----

void check_responses_input(Rules& rules, const Json& input) {
  if (!rules.require(input.is_array(), "input must be an array")) return;
  // As in chat, a function_call_output must follow the function_call that carries its call_id.
  std::unordered_set<std::string> call_ids;
  for (const Json& item : input) {
    // An item whose type is missing or not a string compares unequal to each name and lands in the
    // unknown-type branch.
    const std::optional<std::string> type = core::string_at(item, "type");
    if (type == "message") {
      if (!rules.keys(item, "message item", {"type", "role", "content"})) continue;
      // A non-string role becomes "", which passes the system rule but then requires input_text in
      // the part.
      const std::string role = item["role"].is_string() ? item["role"].get<std::string>() : "";
      rules.require(role != "system", "system messages belong in instructions");
      const Json& content = item["content"];
      // Exactly one content part is allowed, so both [] and two parts fail.
      if (!rules.require(content.is_array() && content.size() == 1, "message content must hold one part")) continue;
      if (!rules.keys(content[0], "message part", {"type", "text"})) continue;
      rules.require(content[0]["type"] == (role == "assistant" ? "output_text" : "input_text"),
                    "assistant parts are output_text, all others input_text");
      // Text that is only white space counts as blank after trimming, so "  \n" fails.
      rules.require(content[0]["text"].is_string() && !core::trim_white_space(content[0]["text"].get<std::string>()).empty(),
                    "message text must not be blank");
    } else if (type == "function_call") {
      if (!rules.keys(item, "function_call item", {"type", "call_id", "name", "arguments"})) continue;
      if (rules.string_at(item, "call_id", "function_call")) call_ids.insert(item["call_id"].get<std::string>());
      rules.string_at(item, "name", "function_call");
      rules.arguments_text(item["arguments"], "function_call");
    } else if (type == "function_call_output") {
      if (!rules.keys(item, "function_call_output item", {"type", "call_id", "output"})) continue;
      rules.string_at(item, "output", "function_call_output");
      const auto id = core::string_at(item, "call_id");
      rules.require(id && call_ids.contains(*id), "a function_call_output must answer a call made before it");
    } else {
      rules.require(false, "unknown input item type");
    }
  }
}

void check_responses(Rules& rules, const Json& body) {
  // Both temperature and reasoning are required keys; temperature may still be null.
  if (!rules.keys(body, "body", {"model", "input", "temperature", "reasoning"},
                  {"instructions", "tools", "max_output_tokens", "stream"})) {
    return;
  }
  rules.string_at(body, "model", "body");
  rules.require(is_number_or_null(core::find_key(body, "temperature")), "temperature must be a number");
  // Exact equality, so any extra member inside reasoning also fails.
  rules.require(body["reasoning"] == Json{{"summary", "auto"}}, "reasoning must be {\"summary\":\"auto\"}");
  if (const Json* instructions = core::find_key(body, "instructions")) {
    rules.require(instructions->is_string() && !instructions->get<std::string>().empty(),
                  "instructions must be a non-empty text when present");
  }
  if (const Json* limit = core::find_key(body, "max_output_tokens")) {
    rules.require(limit->is_number_unsigned(), "max_output_tokens must be a non-negative integer");
  }
  check_responses_input(rules, body["input"]);
  if (const Json* tools = core::find_key(body, "tools")) {
    if (rules.require(tools->is_array() && !tools->empty(), "tools must be a non-empty array")) {
      for (const Json& tool : *tools) {
        if (rules.keys(tool, "tool", {"type", "name", "description", "parameters"})) {
          rules.require(tool["type"] == "function", "tool.type must be function");
        }
      }
    }
  }
}

// ---- Gemini ----

bool is_percent_encoded_segment(std::string_view text) {
  // Only unreserved characters and %XX escapes pass; for example "gemini-2.5-flash" and "a%2Fb"
  // pass, while "a/b", "a%2fb" (lowercase hex) and a trailing "a%2" fail.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool unreserved = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) continue;
    // A '%' needs two more characters after it, so i + 2 must still be inside the text.
    if (c != '%' || i + 2 >= text.size()) return false;
    for (std::size_t k = 1; k <= 2; ++k) {
      const char h = text[i + k];
      if (!(std::isdigit(static_cast<unsigned char>(h)) || (h >= 'A' && h <= 'F'))) return false;
    }
    // Skips the two hex digits just checked; the loop's own ++i then moves past the '%' group.
    i += 2;
  }
  // An empty segment is refused, since the loop alone would accept it.
  return !text.empty();
}

void check_gemini_target(Rules& rules, const RecordedRequest& request) {
  constexpr std::string_view kPrefix = "/v1beta/models/";
  const std::string_view path = request.path;
  // rfind takes the last colon, and requiring it beyond the 15-character prefix guarantees a
  // non-empty model; for "/v1beta/models/gemini-pro:generateContent" the model is "gemini-pro" and
  // the method "generateContent".
  const std::size_t colon = path.rfind(':');
  if (!rules.require(path.starts_with(kPrefix) && colon != std::string_view::npos && colon > kPrefix.size(),
                     "the path must be /v1beta/models/<model>:<method>")) {
    return;
  }
  const std::string_view model = path.substr(kPrefix.size(), colon - kPrefix.size());
  const std::string_view method = path.substr(colon + 1);
  rules.require(is_percent_encoded_segment(model), "the model must be percent-encoded");
  if (method == "streamGenerateContent") {
    // The query must be exactly "alt=sse"; any extra parameter fails.
    rules.require(request.query == "alt=sse", "a streamed call must ask for alt=sse and nothing else");
  } else {
    rules.require(method == "generateContent", "the method must be generateContent or streamGenerateContent");
    rules.require(request.query.empty(), "a plain call has no query (the key never goes into the URL)");
  }
}

void check_gemini_parts(Rules& rules, const Json& content, std::unordered_set<std::string>& call_ids) {
  // The caller has already required role and parts, so these lookups hit present keys.
  const bool model_turn = content["role"] == "model";
  for (const Json& part : content["parts"]) {
    if (part.contains("functionCall")) {
      rules.require(model_turn, "function calls belong to model turns");
      // The && chain checks the inner functionCall only once the outer part has the right keys,
      // and a thoughtSignature beside it is allowed.
      if (rules.keys(part, "function-call part", {"functionCall"}, {"thoughtSignature"}) &&
          rules.keys(part["functionCall"], "functionCall", {"id", "name", "args"})) {
        if (rules.string_at(part["functionCall"], "id", "functionCall")) {
          call_ids.insert(part["functionCall"]["id"].get<std::string>());
        }
      }
    } else if (part.contains("functionResponse")) {
      rules.require(!model_turn, "function responses belong to user turns");
      // Each level is checked only when the one above it passed, ending with the response object
      // needing exactly ok and output.
      if (rules.keys(part, "function-response part", {"functionResponse"}) &&
          rules.keys(part["functionResponse"], "functionResponse", {"id", "name", "response"}) &&
          rules.keys(part["functionResponse"]["response"], "functionResponse.response", {"ok", "output"})) {
        const auto id = core::string_at(part["functionResponse"], "id");
        rules.require(id && call_ids.contains(*id), "a function response must answer a call made before it");
      }
    } else if (rules.keys(part, "text part", {"text"})) {
      rules.string_at(part, "text", "text part");
    }
  }
}

void check_gemini_body(Rules& rules, const Json& body) {
  // systemInstruction is a required key but may be null, which skips its checks.
  if (!rules.keys(body, "body", {"systemInstruction", "contents", "generationConfig"}, {"tools"})) return;
  const Json& system = body["systemInstruction"];
  if (!system.is_null() && rules.keys(system, "systemInstruction", {"parts"})) {
    // value_or("") turns a missing or non-string text into "", so it fails the same way an empty
    // text does.
    rules.require(system["parts"].is_array() && system["parts"].size() == 1 &&
                      core::string_at(system["parts"][0], "text").value_or("") != "",
                  "systemInstruction holds one non-empty text part");
  }
  if (rules.keys(body["generationConfig"], "generationConfig", {"temperature"}, {"maxOutputTokens", "thinkingConfig"})) {
    rules.require(is_number_or_null(core::find_key(body["generationConfig"], "temperature")),
                  "temperature must be a number");
    if (const Json* thinking = core::find_key(body["generationConfig"], "thinkingConfig")) {
      // Exact equality: any other budget, or an extra member, fails.
      rules.require(*thinking == Json{{"thinkingBudget", 2048}}, "thinkingConfig must be {\"thinkingBudget\":2048}");
    }
  }
  if (!rules.require(body["contents"].is_array(), "contents must be an array")) return;
  // One id set spans all contents, so a function response in a user turn must answer a call from
  // an earlier model turn.
  std::unordered_set<std::string> call_ids;
  for (const Json& content : body["contents"]) {
    if (!rules.keys(content, "content", {"role", "parts"})) continue;
    rules.require(content["role"] == "user" || content["role"] == "model", "content.role must be user or model");
    // Parts are examined only when they form a non-empty array, so check_gemini_parts can iterate
    // them without further type checks.
    if (rules.require(content["parts"].is_array() && !content["parts"].empty(), "content.parts must not be empty")) {
      check_gemini_parts(rules, content, call_ids);
    }
  }
  if (const Json* tools = core::find_key(body, "tools")) {
    // Tools must be a one-element array whose element has only functionDeclarations; each
    // declaration then needs exactly name, description and parametersJsonSchema.
    if (rules.require(tools->is_array() && tools->size() == 1, "tools must hold exactly one element") &&
        rules.keys((*tools)[0], "tools[0]", {"functionDeclarations"})) {
      for (const Json& declaration : (*tools)[0]["functionDeclarations"]) {
        rules.keys(declaration, "function declaration", {"name", "description", "parametersJsonSchema"});
      }
    }
  }
}

// ---- Local server ----

// The local body is written with its keys in byte order; so are its messages.
void check_key_order(Rules& rules, std::string_view body_text) {
  // Parsing the raw text into an ordered object keeps the keys in the order they were written; the
  // false argument turns a parse error into a discarded value instead of an exception.
  const core::OrderedJson body = core::OrderedJson::parse(body_text, nullptr, false);
  // A body that does not parse to an object was already reported by the caller, so nothing is
  // added here.
  if (!body.is_object()) return;
  const auto sorted = [](const core::OrderedJson& object) {
    std::string previous;
    bool first = true;
    for (const auto& member : object.items()) {
      // std::string comparison orders by byte, so "cache_prompt" must come before "max_tokens" and
      // "content" before "role".
      if (!first && member.key() < previous) return false;
      previous = member.key();
      first = false;
    }
    return true;
  };
  rules.require(sorted(body), "the local body lists its keys in byte order");
  if (const auto messages = body.find("messages"); messages != body.end() && messages->is_array()) {
    for (const auto& message : *messages) {
      // Local messages carry only role and content, so byte order means content first.
      rules.require(message.is_object() && sorted(message), "each local message lists content before role");
    }
  }
}

// The tokens a local chat request's prompt takes: its messages, 4 each for framing.
std::uint64_t local_prompt_tokens(const Json& body) {
  // For example, two messages whose contents estimate at 10 and 6 tokens give 10 + 4 + 6 + 4 = 24;
  // a message without string content still adds its 4.
  std::uint64_t tokens = 0;
  for (const Json& message : body["messages"]) {
    const Json* content = core::find_key(message, "content");
    if (content != nullptr && content->is_string()) tokens += core::estimate_token_count(content->get<std::string>());
    tokens += 4;
  }
  return tokens;
}

void check_local_chat(Rules& rules, const RecordedRequest& request, const Json& body,
                      std::optional<std::uint64_t> context_window) {
  if (!rules.keys(body, "body",
                  {"model", "messages", "temperature", "top_p", "min_p", "repeat_penalty", "repeat_last_n", "stream",
                   "cache_prompt"},
                  {"tools", "chat_template_kwargs", "max_tokens"})) {
    return;
  }
  // Key order is judged on the raw request text, since the parsed body passed in does not keep the
  // order of its keys.
  check_key_order(rules, request.body);
  // Comparing with true rejects a non-boolean such as 1 as well as false.
  rules.require(body["cache_prompt"] == true, "cache_prompt must be true");
  rules.require(body["stream"].is_boolean(), "stream must be a flag");
  rules.require(body["repeat_last_n"].is_number_unsigned(), "repeat_last_n must be a non-negative integer");
  if (const Json* kwargs = core::find_key(body, "chat_template_kwargs")) {
    rules.require(*kwargs == Json{{"enable_thinking", false}}, "chat_template_kwargs must be {\"enable_thinking\":false}");
  }
  const Json& messages = body["messages"];
  if (rules.require(messages.is_array(), "messages must be an array")) {
    for (const Json& message : messages) {
      if (rules.keys(message, "local message", {"role", "content"})) {
        rules.string_at(message, "role", "local message");
        rules.string_at(message, "content", "local message");
      }
    }
    // The window check runs only when the model list reported a context size; a prompt of exactly
    // the window size still passes.
    if (context_window) {
      const std::uint64_t needed = local_prompt_tokens(body);
      rules.require(needed <= *context_window, "the request exceeds the available context size (" +
                                                   std::to_string(needed) + " tokens of " +
                                                   std::to_string(*context_window) + ")");
    }
  }
  // The local chat body shares the OpenAI tool shape, so the same tool checks apply.
  check_chat_tools(rules, body);
}

// ---- dispatch ----

void check_auth(Rules& rules, const RecordedRequest& request, const MockProviderServer::Options& options) {
  // Each dialect must send its own credential and no other: OpenAI paths a Bearer key, Gemini
  // paths x-goog-api-key, and any other dialect neither header.
  switch (request.dialect) {
    case MockDialect::OpenAiChat:
    case MockDialect::OpenAiResponses:
    case MockDialect::OpenAiModels:
      check_header(rules, request, "Authorization", "Bearer " + options.openai_key);
      check_header(rules, request, "x-goog-api-key", std::nullopt);
      break;
    case MockDialect::Gemini:
    case MockDialect::GeminiModels:
      check_header(rules, request, "x-goog-api-key", options.gemini_key);
      check_header(rules, request, "Authorization", std::nullopt);
      // Any occurrence of "key=" in the query fails, whatever parameter name it ends.
      rules.require(request.query.find("key=") == std::string::npos, "the Gemini key must not be in the URL");
      break;
    default:
      check_header(rules, request, "Authorization", std::nullopt);
      check_header(rules, request, "x-goog-api-key", std::nullopt);
      break;
  }
}

}  // namespace

// For example, GET /v1/models gives LocalModels on a local server and OpenAiModels on a cloud one.
MockDialect mock_dialect_of(MockProviderServer::Kind kind, std::string_view method, std::string_view path) {
  const bool local = kind == MockProviderServer::Kind::Local;
  if (method == "GET" && path == "/v1/models") return local ? MockDialect::LocalModels : MockDialect::OpenAiModels;
  if (method == "POST" && path == "/v1/chat/completions") return local ? MockDialect::LocalChat : MockDialect::OpenAiChat;
  // A local server answers only the two endpoints above; any Responses or Gemini path sent to it
  // counts as Unknown.
  if (local) return MockDialect::Unknown;
  if (method == "GET" && path == "/v1beta/models") return MockDialect::GeminiModels;
  if (method == "POST" && path == "/v1/responses") return MockDialect::OpenAiResponses;
  // The exact GET model list path is matched first, so only POSTs fall through to this prefix
  // test.
  if (method == "POST" && path.starts_with("/v1beta/models/")) return MockDialect::Gemini;
  return MockDialect::Unknown;
}

std::vector<std::string> check_mock_request(const RecordedRequest& request, const MockProviderServer::Options& options) {
  std::vector<std::string> broken;
  Rules rules(broken);
  // An unknown endpoint yields only this one rule; auth and body checks are skipped.
  if (!rules.require(request.dialect != MockDialect::Unknown, "no such endpoint")) return broken;
  check_auth(rules, request, options);
  const bool post = request.method == "POST";
  // Non-POST requests are treated as model list fetches and must carry neither body nor query;
  // their JSON is never parsed.
  if (!post) {
    rules.require(request.body.empty() && request.query.empty(), "a model list request has no body and no query");
    return broken;
  }
  // The content type is checked before parsing, so a wrong type and an unparsable body are both
  // recorded.
  check_json_content_type(rules, request);
  const auto body = core::parse_json(request.body);
  if (!rules.require(body.has_value(), "the body must be JSON")) return broken;
  switch (request.dialect) {
    case MockDialect::OpenAiChat: check_openai_chat(rules, *body); break;
    case MockDialect::OpenAiResponses: check_responses(rules, *body); break;
    case MockDialect::Gemini:
      // Gemini puts its model and method in the path, so the target is checked alongside the body.
      check_gemini_target(rules, request);
      check_gemini_body(rules, *body);
      break;
    case MockDialect::LocalChat: check_local_chat(rules, request, *body, options.context_window); break;
    // Dialects without a body rule get only the auth and content checks done above.
    default: break;
  }
  return broken;
}

}  // namespace talmosk::testing
