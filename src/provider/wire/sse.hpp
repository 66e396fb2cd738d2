// Server-sent events of streamed provider replies: cutting a body into lines
// as it arrives, and turning each data line into one JSON chunk.
//
// A streamed body arrives in network blocks that may end anywhere, also in
// the middle of a line or of a UTF-8 character. SseLineSplitter holds the
// unfinished tail as bytes and hands out complete lines only, so a character
// split across two blocks is whole again before anything reads it; a last
// line without a line feed comes out at finish(). parse_sse_data_line then
// reads one line: CR endings and surrounding white space are trimmed, only
// lowercase "data:" lines carry chunks, and each data line is parsed by
// itself (consecutive data lines are not joined).
//
// The splitter scans with memchr and hands out views: a line that lies
// whole inside one block is read where it lies, and only a line cut by a
// block boundary is copied (once) into the splitter's buffer, so the cost is
// one pass over the bytes and no allocation per line.
//
// A splitter belongs to one stream and is not thread-safe; the parser is a
// pure function.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::provider {

// One body line (without its line feed) → nothing (not a data line, an empty
// payload or "[DONE]"), the JSON chunk, or "Invalid SSE JSON: " followed by
// the JSON reader's message. A caller stops reading the stream at an error.
core::Result<std::optional<core::Json>> parse_sse_data_line(std::string_view line);

// One complete body line parsed as the stream is read: invalid UTF-8
// sequences become U+FFFD first. A valid line, nearly every one, is parsed
// where it lies, without a copy.
core::Result<std::optional<core::Json>> parse_decoded_sse_line(std::string_view line);
// The payload of a data line as parse_sse_data_line reads it (trimmed, and
// neither empty nor "[DONE]"), a view into `line`; nothing for every other
// line. Parses nothing and allocates nothing.
std::optional<std::string_view> sse_data_payload(std::string_view line);

class SseLineSplitter {
 public:
  using LineSink = std::function<void(std::string_view line)>;

  // Appends one network block and calls `sink` for every line it completes,
  // in order, without the line feed. The view given to `sink` is valid only
  // during that call. `sink` must not call back into this splitter.
  void feed(std::string_view block, const LineSink& sink);

  // Ends the body: a last line without a line feed goes to `sink`.
  void finish(const LineSink& sink);

 private:
  std::string pending_;
};

}  // namespace talmosk::provider
