// Operational log lines on standard error.
//
// Each call writes exactly one whole line, never interleaved with another
// thread's line. Most lines carry the "tal-mosk: " prefix; a few start-up
// lines are specified without it and use log_plain_line. Never pass a secret:
// these lines are meant to be read by anyone watching the terminal.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace talmosk::core {

inline constexpr std::string_view kLogPrefix = "tal-mosk: ";

// Writes "tal-mosk: " + message + "\n".
void log_line(std::string_view message);

// Writes message + "\n" with no prefix.
void log_plain_line(std::string_view message);

template <class... Args>
void log_linef(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace talmosk::core
