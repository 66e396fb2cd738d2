// The data files of the chat reply harness, compiled into the program.
//
// The files of src/chat_harness/data/ (the pattern catalogue, the consult
// output specs manifest, the Style Bible section labels and the retry texts)
// are embedded at build time. The first call decompresses all of them once;
// the texts then stay for the life of the process, read-only, and may be read
// from any thread.
#pragma once

#include <string_view>

namespace talmosk::chat_harness {

// The text of the data file `name` ("patterns.json", ...). A name that is not
// a file of the folder, or a damaged table, is a build error: the process
// stops with a message naming the file.
std::string_view chat_harness_data_file(std::string_view name);

}  // namespace talmosk::chat_harness
