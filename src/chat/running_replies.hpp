// The chat replies that are running now, by run id, each with the abort flag
// its provider calls watch. The send command registers its turn for the
// turn's length; the abort command sets the flag of a registered run. A
// registry of its own, so a chat run id never reaches a chapter production.
// Any thread.
#pragma once

#include "runtime/chapter_abort_registry.hpp"

namespace talmosk::chat {

runtime::AbortFlagRegistry& running_chat_replies();

}  // namespace talmosk::chat
