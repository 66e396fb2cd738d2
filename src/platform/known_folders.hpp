// The user's known folders on Linux, in place of the desktop shell's.
//
// Local application data follows the XDG base directory rules
// ($XDG_DATA_HOME, else $HOME/.local/share); Documents is the XDG user
// folder from user-dirs.dirs, else $HOME/Documents. Relative values in the
// environment are ignored, as the XDG rules require. Nothing is created here.
// The functions read the process environment on every call and are safe to
// call from any thread as long as nobody modifies the environment meanwhile.
#pragma once

#include <filesystem>
#include <optional>

namespace talmosk::platform {

// The folder for the user's local application data, or none when the
// environment names no usable folder at all.
std::optional<std::filesystem::path> local_app_data_dir();

// The user's home folder: $HOME when it holds an absolute path.
std::optional<std::filesystem::path> home_dir();

// The user's Documents folder, or none when no home folder is known.
std::optional<std::filesystem::path> documents_dir();

}  // namespace talmosk::platform
