// The data files of the chat reply harness, compiled into the program.
//
// The files of src/chat_harness/data/ (the pattern catalogue, the consult
// output specs manifest, the Style Bible section labels and the retry texts)
// are embedded at build time. The first call decompresses all of them once;
// the texts then stay for the life of the process, read-only, and may be read
// from any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace talmosk::chat_harness {

// The text of the data file `name` ("patterns.json", ...). A name that is not
// a file of the folder, or a damaged table, is a build error: the process
// stops with a message naming the file.
std::string_view chat_harness_data_file(std::string_view name);

// Stops the process with "<what>: <error>": a data file of this folder that
// does not read is a build error, never a user's input.
[[noreturn]] void stop_on_bad_data(std::string_view what, std::string_view error);

// The member `key` of a data document; stops with "<what>: missing field
// `<key>`" when it is absent.
const core::Json& required_data_member(const core::Json& object, std::string_view key, std::string_view what);

}  // namespace talmosk::chat_harness
