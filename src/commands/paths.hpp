// The folder paths the page asks for by name.
//
// Pure reads of the environment and the process's working folder; safe from
// any thread as long as nobody changes the environment meanwhile.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::commands {

// "home": the user's home folder ("Home folder is unavailable." without one);
// "documents": the Documents folder ("Documents folder is unavailable.");
// any other name, compared exactly: the current working folder. The answer
// is the path as a JSON string.
core::Result<core::Json> get_path(std::string_view name);

}  // namespace talmosk::commands
