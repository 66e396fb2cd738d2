#include "provider/wire/sse.hpp"

#include <cstring>

#include "core/unicode.hpp"

namespace talmosk::provider {

core::Result<std::optional<core::Json>> parse_decoded_sse_line(std::string_view line) {
  if (core::is_valid_utf8(line)) return parse_sse_data_line(line);
  return parse_sse_data_line(core::from_code_points(core::to_code_points(line)));
}

std::optional<std::string_view> sse_data_payload(std::string_view line) {
  constexpr std::string_view kDataField = "data:";
  line = core::trim_white_space(line);
  if (!line.starts_with(kDataField)) return std::nullopt;
  const std::string_view payload = core::trim_white_space(line.substr(kDataField.size()));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  return payload;
}

core::Result<std::optional<core::Json>> parse_sse_data_line(std::string_view line) {
  const std::optional<std::string_view> payload = sse_data_payload(line);
  if (!payload) return std::optional<core::Json>();
  core::Result<core::Json> chunk = core::parse_json(*payload);
  if (!chunk) return core::fail("Invalid SSE JSON: " + chunk.error());
  return std::optional<core::Json>(std::move(*chunk));
}

namespace {

// The offset of the first line feed in `text` at or after `from`, or npos.
std::size_t next_line_feed(std::string_view text, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;  // memchr must not see an empty view's null data
  const void* found = std::memchr(text.data() + from, '\n', text.size() - from);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
}

}  // namespace

void SseLineSplitter::feed(std::string_view block, const LineSink& sink) {
  std::size_t end = next_line_feed(block, 0);
  if (end == std::string_view::npos) {
    pending_.append(block);
    return;
  }
  // The held tail has no line feed: it is the start of the first line here.
  if (!pending_.empty()) {
    pending_.append(block.substr(0, end));
    sink(pending_);
    pending_.clear();
  } else {
    sink(block.substr(0, end));
  }
  std::size_t start = end + 1;
  while ((end = next_line_feed(block, start)) != std::string_view::npos) {
    sink(block.substr(start, end - start));
    start = end + 1;
  }
  pending_.append(block.substr(start));
}

void SseLineSplitter::finish(const LineSink& sink) {
  if (!pending_.empty()) sink(pending_);
  pending_.clear();
}

}  // namespace talmosk::provider
