// Ids of chat records: "<prefix>-<unix milliseconds>-<process id>".
//
// The millisecond part is the clock's reading, except that the process never
// hands out the same id twice: an id asked for in a millisecond that already
// gave one (a helper turn stores its user message and its reply back to
// back) takes the next unused millisecond instead. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace talmosk::chat {

std::string make_timestamped_id(std::string_view prefix);

}  // namespace talmosk::chat
