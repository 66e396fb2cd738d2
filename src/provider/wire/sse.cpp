#include "provider/wire/sse.hpp"

#include "core/unicode.hpp"

namespace talmosk::provider {

std::string decode_sse_line(std::string_view line) {
  if (core::is_valid_utf8(line)) return std::string(line);
  return core::from_code_points(core::to_code_points(line));
}

core::Result<std::optional<core::Json>> parse_sse_data_line(std::string_view line) {
  constexpr std::string_view kDataField = "data:";
  line = core::trim_white_space(line);
  if (!line.starts_with(kDataField)) return std::optional<core::Json>();
  const std::string_view payload = core::trim_white_space(line.substr(kDataField.size()));
  if (payload.empty() || payload == "[DONE]") return std::optional<core::Json>();
  core::Result<core::Json> chunk = core::parse_json(payload);
  if (!chunk) return core::fail("Invalid SSE JSON: " + chunk.error());
  return std::optional<core::Json>(std::move(*chunk));
}

void SseLineSplitter::feed(std::string_view block, const LineSink& sink) {
  // The held tail has no line feed, so only the new bytes need scanning.
  const std::size_t scan_from = pending_.size();
  pending_.append(block);
  std::size_t start = 0;
  for (std::size_t end = pending_.find('\n', scan_from); end != std::string::npos;
       end = pending_.find('\n', start)) {
    sink(std::string_view(pending_).substr(start, end - start));
    start = end + 1;
  }
  pending_.erase(0, start);
}

void SseLineSplitter::finish(const LineSink& sink) {
  if (!pending_.empty()) sink(pending_);
  pending_.clear();
}

}  // namespace talmosk::provider
