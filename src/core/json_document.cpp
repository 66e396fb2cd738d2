/*
 * Parses JSON text into a document through the library's event parser, dropping filtered members
 * before they are built and reporting where invalid text fails. parse_json_document feeds each
 * event to a PruningBuilder. The builder keeps two stacks in step, values_ for containers being
 * built and containers_ for their kind and current key. The filter sees containers_ through a
 * JsonReadPath. parse_json_file_text turns a failure into a message that names the file.
 */
#include "core/json_document.hpp"

#include <cstdint>
#include <utility>

namespace talmosk::core {
namespace {

std::string too_deep_message() {
  return "JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

// The parser's error position counts the bytes read, the offending one
// included: its place is the byte before.
std::optional<TextPlace> place_of(std::string_view text, std::size_t bytes_read) {
  // A zero count maps to offset 0, the start of the text.
  return text_place_at(text, bytes_read == 0 ? 0 : bytes_read - 1);
}

// Builds the document from the parser's events, skipping every member the
// filter leaves out. Containers under construction are kept by value on a
// stack and moved into their parent when they close, so no pointer into a
// growing container is ever held.
class PruningBuilder {
 public:
  PruningBuilder(std::string_view text, const JsonMemberFilter& leave_out) : text_(text), leave_out_(leave_out) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(std::int64_t value) { return put(Json(value)); }
  bool number_unsigned(std::uint64_t value) { return put(Json(value)); }
  bool number_float(double value, const std::string&) { return put(Json(value)); }
  bool string(std::string& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json(std::move(value))); }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Keys inside a skipped container are ignored unread. The kept key is stored on the holding
  // container, where place() uses it and JsonReadPath::key reads it.
  bool key(std::string& key) {
    if (skipped_depth_ > 0) return true;
    if (leave_out_ && leave_out_(JsonReadPath(containers_), key)) {
      // Whatever comes next is dropped: a scalar in put(), or a whole container in open().
      skip_next_ = true;
      return true;
    }
    containers_.back().reading_key = std::move(key);
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& error) {
    failure_ = {error.what(), place_of(text_, position), false};
    return false;
  }

  std::expected<Json, JsonParseFailure> result() && {
    if (failure_) return std::unexpected(std::move(*failure_));
    return std::move(root_);
  }

 private:
  bool open(bool is_array) {
    // A container that is left out, or that opens inside one, only raises skipped_depth_, and each
    // close lowers it. Leaving out {"x":[1,{}]} counts 1, 2, 3, 2, 1, 0, so skipping ends at its
    // own closing brace.
    if (skipped_depth_ > 0 || skip_next_) {
      skip_next_ = false;
      ++skipped_depth_;
      return true;
    }
    // Only kept containers count toward the limit. The failure has no place and is marked
    // too_deep.
    if (values_.size() + 1 > kMaxJsonDepth) {
      failure_ = JsonParseFailure{too_deep_message(), std::nullopt, true};
      return false;
    }
    // Both stacks are pushed and popped together, so their backs always describe the same
    // container.
    values_.push_back(is_array ? Json::array() : Json::object());
    containers_.push_back({is_array, {}});
    return true;
  }

  bool close() {
    if (skipped_depth_ > 0) {
      --skipped_depth_;
      return true;
    }
    Json done = std::move(values_.back());
    values_.pop_back();
    containers_.pop_back();
    // The finished container goes into its parent like any scalar, or becomes the root.
    return place(std::move(done));
  }

  bool put(Json value) {
    if (skipped_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    return place(std::move(value));
  }

  bool place(Json value) {
    // With no open container, the value is the whole document.
    if (values_.empty()) {
      root_ = std::move(value);
    } else if (containers_.back().is_array) {
      values_.back().push_back(std::move(value));
    } else {
      // The key is moved into the object, not copied: a document's long keys
      // would otherwise cost an allocation each. A repeated key keeps the
      // last value.
      auto& members = values_.back().get_ref<Json::object_t&>();
      auto [member, added] = members.try_emplace(std::move(containers_.back().reading_key), std::move(value));
      if (!added) member->second = std::move(value);
    }
    return true;
  }

  std::string_view text_;
  const JsonMemberFilter& leave_out_;
  std::vector<Json> values_;
  std::vector<JsonReadPath::Container> containers_;
  Json root_;
  bool skip_next_ = false;
  std::size_t skipped_depth_ = 0;
  std::optional<JsonParseFailure> failure_;
};

}  // namespace

TextPlace text_place_at(std::string_view text, std::size_t offset) {
  TextPlace place;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++place.line;
      place.column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++place.column;
    }
  }
  return place;
}

std::string_view JsonReadPath::key(std::size_t up) const {
  // Container `up` sits in the container one level further out. When there is none, it is the root
  // and has no key.
  if (up + 1 >= containers_.size()) return {};
  const Container& parent = at(up + 1);
  return parent.is_array ? std::string_view() : std::string_view(parent.reading_key);
}

std::expected<Json, JsonParseFailure> parse_json_document(std::string_view text, const JsonMemberFilter& leave_out) {
  PruningBuilder builder(text, leave_out);
  try {
    Json::sax_parse(text, &builder);
  } catch (const Json::exception& error) {
    // An error the library throws, instead of reporting it to parse_error, becomes a failure
    // without a place.
    return std::unexpected(JsonParseFailure{error.what(), std::nullopt, false});
  }
  return std::move(builder).result();
}

Result<Json> parse_json_file_text(std::string_view file_name, std::string_view text,
                                  const JsonMemberFilter& leave_out) {
  const std::string name(file_name);
  // The mark is refused before parsing, because the library alone would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) return fail(name + " is not valid JSON (line 1, column 1).");
  auto parsed = parse_json_document(text, leave_out);
  if (parsed) return std::move(*parsed);
  const JsonParseFailure& failure = parsed.error();
  // Depth is checked first, because a too-deep failure also has no place.
  if (failure.too_deep) return fail(name + " is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels.");
  if (!failure.place) return fail(name + " is not valid JSON.");
  return fail(name + " is not valid JSON (line " + std::to_string(failure.place->line) + ", column " +
              std::to_string(failure.place->column) + ").");
}

}  // namespace talmosk::core
