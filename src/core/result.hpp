// Result<T>: the one error channel of the code base.
//
// A function that can fail returns Result<T>: either its value or the error
// text that the caller passes on unchanged (the studio's own message, or the
// text of the library that failed). Exceptions never cross a module boundary;
// a module catches what its libraries throw and turns it into a Result.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace talmosk::core {

template <class T>
using Result = std::expected<T, std::string>;

// The error arm, for `return fail("text");`.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// The system's text for an errno value ("No such file or directory").
inline std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace talmosk::core
