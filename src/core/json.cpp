/*
 * Wraps nlohmann json with the project's writers, a depth-bounded parser and typed readers. Both
 * parsers first run nests_too_deep, a cheap bracket scan, so text nested deeper than kMaxJsonDepth
 * is refused before the library builds any of it. parse_json reports failures as a Result, while
 * parse_json_or_empty_object turns them into an empty object. The typed readers all go through
 * find_key, which gives non-objects no keys, then check the found value's type and return empty on
 * a mismatch. describe_json_value combines json_kind_name and quote_for_error to word found values
 * in error texts.
 */
#include "core/json.hpp"

#include <cstdio>
#include <limits>
#include <string>

#include "core/unicode.hpp"

namespace talmosk::core {
namespace {

// Invalid UTF-8 in a string must not throw out of a writer: it is replaced
// with U+FFFD, the same repair every reader of the text would apply.
constexpr auto kReplaceInvalid = Json::error_handler_t::replace;


// A string as error texts quote it: in double quotes, with quotes,
// backslashes and control characters escaped, every other byte as it is.
std::string quote_for_error(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// True when `text` opens more than kMaxJsonDepth arrays or objects at once.
// Brackets inside strings do not count; malformed text is left to the parser.
bool nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  // A single pass without parsing, where depth counts brackets open outside strings; with the
  // limit of 512, the 513th consecutive '[' returns true before the rest of the text is read.
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;  // the escaped character, which may be a quote
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

// An indent of -1 writes no white space, ensure_ascii false keeps non-ASCII as UTF-8, and the
// replace handler substitutes U+FFFD for invalid bytes instead of throwing.
std::string to_compact_json(const Json& value) { return value.dump(-1, ' ', false, kReplaceInvalid); }

std::string to_compact_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string to_pretty_json(const Json& value) { return value.dump(2, ' ', false, kReplaceInvalid); }

std::string to_pretty_json(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Json> parse_json(std::string_view text) {
  // The scan runs before Json::parse so over-deep text never reaches the recursive builder.
  if (nests_too_deep(text)) return fail("JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

Json parse_json_or_empty_object(std::string_view text) {
  if (nests_too_deep(text)) return Json::object();
  // With exceptions off, a syntax error yields a discarded value instead of a throw; it is mapped
  // to an empty object just like over-deep text.
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Json::object();
  return parsed;
}

const Json* find_key(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const Json* find_key_path(const Json& value, std::string_view pointer) {
  const Json* at = &value;
  while (!pointer.empty()) {
    // Each round drops the leading slash, looks up the key before the next slash and keeps that
    // slash for the next round, so "/a/b" looks up "a", then "b" inside it.
    pointer.remove_prefix(1);  // the "/" before each key
    const std::size_t end = pointer.find('/');
    at = find_key(*at, pointer.substr(0, end));
    if (at == nullptr) return nullptr;
    // With no slash left, the pointer empties and the loop ends after this key.
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
  }
  return at;
}

Json copy_key(const Json& value, std::string_view key) { return copy_key_or(value, key, Json(nullptr)); }

Json copy_key_or(const Json& value, std::string_view key, Json fallback) {
  const Json* found = find_key(value, key);
  // fallback is taken by value so it can be moved out rather than copied again.
  return found ? *found : std::move(fallback);
}

std::optional<std::string> string_at(const Json& value, std::string_view key) {
  const Json* found = find_key(value, key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string trimmed_string_at(const Json& value, std::string_view key) {
  auto text = string_at(value, key);
  return text ? trimmed_text(*text) : std::string();
}

std::optional<bool> bool_at(const Json& value, std::string_view key) {
  const Json* found = find_key(value, key);
  if (!found || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::int64_t> as_i64(const Json& value) {
  // Non-negative integers are held as unsigned, and is_number_integer is true for both kinds, so
  // each kind is checked; an unsigned value above INT64_MAX, such as 2^63, gives nullopt instead
  // of wrapping.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(unsigned_value);
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> i64_at(const Json& value, std::string_view key) {
  const Json* found = find_key(value, key);
  // A float such as 5.0 is not an integer kind, so it yields nullopt here.
  return found ? as_i64(*found) : std::nullopt;
}

std::size_t array_length_at(const Json& value, std::string_view key) {
  const Json* found = find_key(value, key);
  return found && found->is_array() ? found->size() : 0;
}

std::string_view json_kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "unit value";
  }
  // Reached only for a type value outside the listed enumerators.
  return "unit value";
}

std::string describe_json_value(const Json& value) {
  const std::string kind(json_kind_name(value));
  switch (value.type()) {
    case Json::value_t::boolean: return kind + (value.get<bool>() ? " `true`" : " `false`");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    // Numbers are shown as dump writes them, so 2.5 reads as floating point `2.5`.
    case Json::value_t::number_float: return kind + " `" + value.dump() + "`";
    // get_ref reads the stored string without copying it before quoting.
    case Json::value_t::string: return kind + " " + quote_for_error(value.get_ref<const std::string&>());
    default: return kind;
  }
}

std::vector<Json> array_copy_at(const Json& value, std::string_view key) {
  const Json* list = find_key(value, key);
  if (list == nullptr || !list->is_array()) return {};
  return std::vector<Json>(list->begin(), list->end());
}

}  // namespace talmosk::core
