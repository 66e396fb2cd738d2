// Turning the answer of a file or folder dialog into a path.
//
// Desktop dialogs answer either a plain path or a file URL. Pure function;
// safe from any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace talmosk::projects {

// The text every failed conversion gives as its path: it names no folder, so
// callers fail on it in their own way.
inline constexpr std::string_view kUrlIsNotAPath = "URL is not a valid path";

// A plain path is returned unchanged. A URL ("scheme:..."; a scheme is a
// letter followed by letters, digits, "+", "-" or ".", at least two
// characters) converts only when its scheme is "file" and its host is absent
// or "localhost": the path part with its percent-escapes decoded, query and
// fragment dropped. Every other URL, and a decoded path holding NUL or not
// starting with "/", gives kUrlIsNotAPath.
std::filesystem::path file_path_to_string(std::string_view answer);

}  // namespace talmosk::projects
