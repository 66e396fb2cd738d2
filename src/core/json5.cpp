/*
 * Parses JSON5 text into Json with a recursive-descent Reader that moves one cursor forward
 * through the caller's text. read_document drives it: skip space and comments, read exactly one
 * value, then require that only space remains. Every read_* helper returns bool and, on failure,
 * records an error text and byte offset through stop; read_document turns that offset into a line
 * and column with text_place_at. The nesting depth is passed down the recursion and capped at
 * kMaxDepth. Numbers become unsigned, signed or double values depending on their sign, fraction,
 * exponent and range.
 */
#include "core/json5.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include "core/json_document.hpp"

namespace talmosk::core {
namespace {

// The refusal text in read_value spells this limit out as 512.
constexpr std::size_t kMaxDepth = 512;

// Filled by stop; at is a byte offset into the text, converted to line and column only when
// reported.
struct ParseError {
  std::string what;
  std::size_t at;
};

// One decoded code point and its length in bytes; malformed bytes read as
// one byte of U+FFFD so the reader always moves on.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The lead byte sets the length (0xC0 and up two bytes, 0xE0 three, 0xF0 four); a continuation
// byte as lead, a sequence running past the end or a bad continuation byte reads as U+FFFD of
// length 1. For bytes C3 A9: length 2, value C3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9. at must
// be inside the text.
CodePoint decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  return {value, length};
}

// Works on decoded code points, so multi-byte spaces are skipped between tokens and kept out of
// identifiers.
bool is_json5_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_identifier_start(char32_t c) {
  // Any non-ASCII code point other than a space may start an identifier, including the U+FFFD read
  // from malformed bytes.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || (c >= 0x80 && !is_json5_space(c));
}

bool is_identifier_part(char32_t c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

// Encodes one code point in one to four bytes; 0xE9 is below 0x800 and becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One Reader per parse; text_ views the caller's text, which must outlive the Reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<Json> read_document() {
    Json value;
    if (auto error = skip_space(); !error.empty()) return failure(error, at_);
    if (at_ >= text_.size()) return failure("unexpected end of input; expected a value", at_);
    if (!read_value(value, 0)) return failure(error_.what, error_.at);
    if (auto error = skip_space(); !error.empty()) return failure(error, at_);
    if (at_ < text_.size()) return failure("unexpected character after the value", at_);
    return value;
  }

 private:
  Result<Json> failure(const std::string& what, std::size_t at) const {
    const TextPlace place = text_place_at(text_, at);
    return fail(what + " at line " + std::to_string(place.line) + " column " + std::to_string(place.column));
  }

  // Returns false so a caller can record the error and unwind in one statement.
  bool stop(std::string what, std::size_t at) {
    error_ = {std::move(what), at};
    return false;
  }

  // Skips white space and comments; an error text for an unclosed comment.
  std::string skip_space() {
    // Loops so runs of spaces and comments in any order are consumed; a line comment stops before
    // its line break, which the next round skips as space.
    while (at_ < text_.size()) {
      const CodePoint c = decode_at(text_, at_);
      if (is_json5_space(c.value)) {
        at_ += c.length;
      } else if (text_.substr(at_, 2) == "//") {
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
      } else if (text_.substr(at_, 2) == "/*") {
        const std::size_t end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) return "unclosed block comment";
        at_ = end + 2;
      } else {
        break;
      }
    }
    return {};
  }

  bool space() {
    std::string error = skip_space();
    // Adapts skip_space for the recursive readers by turning its error text into a stop at the
    // current offset.
    return error.empty() || stop(std::move(error), at_);
  }

  bool read_value(Json& out, std::size_t depth) {
    if (at_ >= text_.size()) return stop("unexpected end of input; expected a value", at_);
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      // The outer value is read at depth 0, so the 512th nested bracket is accepted and the 513th
      // refused.
      if (depth + 1 > kMaxDepth) return stop("nesting is deeper than 512 levels", at_);
      return c == '{' ? read_object(out, depth + 1) : read_array(out, depth + 1);
    }
    if (c == '"' || c == '\'') {
      std::string text;
      if (!read_string(text)) return false;
      out = std::move(text);
      return true;
    }
    // A leading sign or '.' commits to a number, so "-Infinity" reaches read_number's own refusal.
    if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) return read_number(out);
    const std::size_t start = at_;
    std::string word;
    // The whole identifier is read before comparing, so "nulls" is refused as a word rather than
    // matched as null.
    if (!read_identifier(word)) return stop("unexpected character; expected a value", start);
    if (word == "true") {
      out = true;
    } else if (word == "false") {
      out = false;
    } else if (word == "null") {
      out = nullptr;
    } else if (word == "Infinity" || word == "NaN") {
      return stop("Infinity and NaN cannot be held in JSON", start);
    } else {
      return stop("unexpected word '" + word + "'; expected a value", start);
    }
    return true;
  }

  // Appends the raw bytes of each code point, so a non-ASCII key keeps its bytes as written;
  // returns false without moving when the first character cannot start an identifier.
  bool read_identifier(std::string& out) {
    const std::size_t start = at_;
    while (at_ < text_.size()) {
      const CodePoint c = decode_at(text_, at_);
      const bool fits = at_ == start ? is_identifier_start(c.value) : is_identifier_part(c.value);
      if (!fits) break;
      out.append(text_.substr(at_, c.length));
      at_ += c.length;
    }
    return at_ > start;
  }

  // Reads exactly `digits` hex characters, so "4A" with 2 gives 0x4A; the error offset is the
  // first non-hex character.
  bool read_hex(std::size_t digits, char32_t& value) {
    value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (at_ >= text_.size() || hex_digit(text_[at_]) < 0) return stop("invalid escape in string", at_);
      value = value * 16 + static_cast<char32_t>(hex_digit(text_[at_++]));
    }
    return true;
  }

  bool read_unicode_escape(std::string& out) {
    const std::size_t start = at_ - 2;
    char32_t value = 0;
    if (!read_hex(4, value)) return false;
    if (value >= 0xDC00 && value <= 0xDFFF) return stop("lone surrogate in string escape", start);
    if (value >= 0xD800 && value <= 0xDBFF) {
      char32_t low = 0;
      if (text_.substr(at_, 2) != "\\u") return stop("lone surrogate in string escape", start);
      at_ += 2;
      if (!read_hex(4, low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return stop("lone surrogate in string escape", start);
      value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, value);
    return true;
  }

  bool read_escape(std::string& out) {
    if (at_ >= text_.size()) return stop("unterminated string", at_);
    const char c = text_[at_++];
    switch (c) {
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'v': out += '\v'; return true;
      case '0':
        // A "\0" followed by a digit is refused, like "\1" to "\9" below, so it never reads as a
        // NUL and then a digit; at_ - 2 is the backslash.
        if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') return stop("invalid escape in string", at_ - 2);
        out += '\0';
        return true;
      case 'x': {
        char32_t value = 0;
        // \xHH names a code point from 0 to 0xFF and is written as UTF-8, so \xE9 adds two bytes.
        if (!read_hex(2, value)) return false;
        append_utf8(out, value);
        return true;
      }
      case 'u': return read_unicode_escape(out);
      // A backslash before CR LF, CR or LF consumes the break and adds nothing.
      case '\r':
        if (at_ < text_.size() && text_[at_] == '\n') ++at_;
        return true;
      case '\n': return true;
      default:
        if (c >= '1' && c <= '9') return stop("invalid escape in string", at_ - 2);
        --at_;  // any other character stands for itself, whole
        const CodePoint point = decode_at(text_, at_);
        if (point.value == 0x2028 || point.value == 0x2029) {
          at_ += point.length;  // an escaped line separator is a line continuation
          return true;
        }
        out.append(text_.substr(at_, point.length));
        at_ += point.length;
        return true;
    }
  }

  // Either quote opens a string and only the same quote closes it, so the other one is ordinary
  // text inside; a raw line break is refused at the opening quote's offset.
  bool read_string(std::string& out) {
    const std::size_t start = at_;
    const char quote = text_[at_++];
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == quote) {
        ++at_;
        return true;
      }
      if (c == '\n' || c == '\r') return stop("unterminated string", start);
      if (c == '\\') {
        ++at_;
        if (!read_escape(out)) return false;
        continue;
      }
      out += c;
      ++at_;
    }
    return stop("unterminated string", start);
  }

  bool read_number(Json& out) {
    const std::size_t start = at_;
    bool negative = false;
    if (text_[at_] == '+' || text_[at_] == '-') negative = text_[at_++] == '-';
    // Hex digits go through from_chars in base 16 into a uint64, and overflow is refused as an
    // invalid number. A negative value stays an int64 down to a magnitude of INT64_MAX + 1, and
    // beyond that becomes a double.
    if (text_.substr(at_, 2) == "0x" || text_.substr(at_, 2) == "0X") {
      at_ += 2;
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), value, 16);
      if (error != std::errc() || end == text_.data() + at_) return stop("invalid number", start);
      at_ = static_cast<std::size_t>(end - text_.data());
      if (!negative) {
        out = value;
      } else if (value <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out = value == 0 ? std::int64_t{0} : static_cast<std::int64_t>(0 - value);
      } else {
        out = -static_cast<double>(value);
      }
      return true;
    }
    // digits is set by any digit before or after the point, so "5." and ".5" are numbers but a
    // lone "." is not.
    const std::size_t digits_start = at_;
    bool fraction = false;
    bool digits = false;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_, digits = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      fraction = true;
      ++at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_, digits = true;
    }
    // Without digits, a following Infinity or NaN gets its own message; anything else is an
    // invalid number.
    if (!digits) {
      std::string word;
      if (read_identifier(word) && (word == "Infinity" || word == "NaN")) {
        return stop("Infinity and NaN cannot be held in JSON", start);
      }
      return stop("invalid number", start);
    }
    // An exponent marks the value as a double even when it is integral, so 1e3 is read as 1000.0.
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      fraction = true;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      const std::size_t exponent_start = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == exponent_start) return stop("invalid number", start);
    }
    // body excludes the sign, which is applied after conversion.
    std::string body(text_.substr(digits_start, at_ - digits_start));
    // "0" and "0.5" pass, but "01" and "00" are refused.
    if (body.size() > 1 && body[0] == '0' && body[1] >= '0' && body[1] <= '9') {
      return stop("invalid number: leading zero", start);
    }
    // With no fraction or exponent, a non-negative value becomes unsigned and a negative one
    // becomes signed down to INT64_MIN; a value that overflows uint64 or lies below INT64_MIN
    // falls through to the double path, so 18446744073709551616 is read as a double.
    if (!fraction) {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
      if (error == std::errc() && end == body.data() + body.size()) {
        if (!negative) {
          out = value;
          return true;
        }
        if (value <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
          out = value == 0 ? std::int64_t{0} : static_cast<std::int64_t>(0 - value);
          return true;
        }
      }
    }
    // ".5" is converted as "0.5".
    if (body.front() == '.') body.insert(body.begin(), '0');
    double value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    // The whole body must be consumed; an out-of-range result is not treated as an error.
    if (end != body.data() + body.size() || (error != std::errc() && error != std::errc::result_out_of_range)) {
      return stop("invalid number", start);
    }
    // Negating after conversion makes "-0.0" a negative zero.
    out = negative ? -value : value;
    return true;
  }

  // A comma directly before ']' is accepted, which allows the trailing comma; a leading or doubled
  // comma reaches read_value and is refused there.
  bool read_array(Json& out, std::size_t depth) {
    out = Json::array();
    ++at_;
    while (true) {
      if (!space()) return false;
      if (at_ >= text_.size()) return stop("unexpected end of input; expected ']'", at_);
      if (text_[at_] == ']') {
        ++at_;
        return true;
      }
      Json element;
      if (!read_value(element, depth)) return false;
      out.push_back(std::move(element));
      if (!space()) return false;
      if (at_ >= text_.size()) return stop("unexpected end of input; expected ',' or ']'", at_);
      if (text_[at_] == ',') {
        ++at_;
      } else if (text_[at_] != ']') {
        return stop("unexpected character; expected ',' or ']'", at_);
      }
    }
  }

  bool read_key(std::string& key) {
    if (at_ >= text_.size()) return stop("unexpected end of input; expected a key or '}'", at_);
    if (text_[at_] == '"' || text_[at_] == '\'') return read_string(key);
    const std::size_t start = at_;
    if (!read_identifier(key)) return stop("unexpected character; expected a key or '}'", start);
    return true;
  }

  // Keys are quoted strings or identifiers; out[key] assigns, so a repeated key keeps its last
  // value, and members end up in Json's key order rather than text order.
  bool read_object(Json& out, std::size_t depth) {
    out = Json::object();
    ++at_;
    while (true) {
      if (!space()) return false;
      if (at_ >= text_.size()) return stop("unexpected end of input; expected a key or '}'", at_);
      if (text_[at_] == '}') {
        ++at_;
        return true;
      }
      std::string key;
      if (!read_key(key)) return false;
      if (!space()) return false;
      if (at_ >= text_.size() || text_[at_] != ':') {
        return stop(at_ >= text_.size() ? "unexpected end of input; expected ':'" : "unexpected character; expected ':'",
                    at_);
      }
      ++at_;
      if (!space()) return false;
      Json value;
      if (!read_value(value, depth)) return false;
      out[key] = std::move(value);
      if (!space()) return false;
      if (at_ >= text_.size()) return stop("unexpected end of input; expected ',' or '}'", at_);
      if (text_[at_] == ',') {
        ++at_;
      } else if (text_[at_] != '}') {
        return stop("unexpected character; expected ',' or '}'", at_);
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  ParseError error_{};
};

}  // namespace

Result<Json> parse_json5(std::string_view text) { return Reader(text).read_document(); }

}  // namespace talmosk::core
