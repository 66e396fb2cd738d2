// The fixed texts of the World Bible passes: finding templates, prompt lines,
// warnings and the entry-type sets, typed once in data/texts.json and
// compiled into the program.
//
// The document is decompressed and parsed on first use and then stays,
// read-only, for the life of the process; every function may be called from
// any thread. A key that the file lacks is a build error: the process stops
// with a message naming it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace talmosk::world_pass {

// The text at a JSON pointer of object keys ("/fillPrompt/systemRole").
std::string_view world_pass_text(std::string_view pointer);

// The JSON value at `pointer` (tables of the data file).
const core::Json& world_pass_value(std::string_view pointer);

// The strings of the list at `pointer`, in order.
const std::vector<std::string>& world_pass_list(std::string_view pointer);

// Whether `word` is one of the strings of the list at `pointer`
// ("/types/lenientNaming"), compared byte for byte.
bool world_pass_list_holds(std::string_view pointer, std::string_view word);

// `text` with each "{key}" of `values` replaced by its value, in one walk:
// a value that itself holds "{...}" is not expanded again. A "{" that opens
// no known key stays as it is.
std::string fill_text_template(std::string_view text,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// fill_text_template of world_pass_text(pointer).
std::string world_pass_template(std::string_view pointer,
                                std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace talmosk::world_pass
