/*
 * Reads retry_texts.json into a RetryTexts value once and hands out that shared instance. Every
 * required member passes through member, text or lines, which send any shape error to
 * stop_on_bad_data with the document name. load therefore only returns after each required field
 * has been read.
 */
#include "chat_harness/retry_texts.hpp"


#include "chat_harness/data.hpp"
#include "core/json.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

constexpr std::string_view kDocumentName = "chat harness retry texts";

[[noreturn]] void stop_reading_retry_texts(const std::string& error) { stop_on_bad_data(kDocumentName, error); }

const Json& member(const Json& object, std::string_view key) { return required_data_member(object, key, kDocumentName); }

std::string text(const Json& object, std::string_view key) {
  auto value = core::string_at(object, key);
  // Rows of requiredJsonMessages and the top-level template and default texts must be strings,
  // with no empty fallback.
  if (!value) stop_reading_retry_texts("field `" + std::string(key) + "` is not a string");
  return *value;
}

std::vector<std::string> lines(const Json& object, std::string_view key) {
  const Json& array = member(object, key);
  if (!array.is_array()) stop_reading_retry_texts("field `" + std::string(key) + "` is not an array");
  std::vector<std::string> out;
  for (const Json& line : array) {
    if (!line.is_string()) stop_reading_retry_texts("field `" + std::string(key) + "` holds a value that is not a string");
    out.push_back(line.get<std::string>());
  }
  return out;
}

RetryTexts load() {
  auto document = core::parse_json(chat_harness_data_file("retry_texts.json"));
  if (!document) stop_reading_retry_texts(document.error());
  RetryTexts texts;
  texts.short_form = lines(*document, "shortForm");
  texts.full_form = lines(*document, "fullForm");
  for (const Json& tail : member(*document, "tails")) {
    texts.tails.push_back({core::string_at(tail, "templateId").value_or(""),
                           core::string_at(tail, "expectedKind").value_or(""), lines(tail, "lines")});
  }
  for (const Json& row : member(*document, "requiredJsonMessages")) {
    texts.required_json_messages.push_back({text(row, "templateId"), text(row, "message")});
  }
  texts.required_json_world_patch_template = text(*document, "requiredJsonWorldPatchTemplate");
  texts.required_json_default = text(*document, "requiredJsonDefault");
  return texts;
}

}  // namespace

const RetryTexts& retry_texts() {
  // As a function-local static, the value is parsed by the first caller and shared by every later
  // one.
  static const RetryTexts texts = load();
  return texts;
}

}  // namespace talmosk::chat_harness
