// Opening a page or a folder with the user's desktop (xdg-open).
//
// The target travels as one argument of an argument vector, never through a
// shell, so no character in it can change what runs. The opener is started
// and left to itself: nobody waits for it, but it is reaped when it ends so
// no zombie stays behind. It gets an empty signal mask and no descriptors of
// ours beyond 0 to 2. Safe from any thread.
#pragma once

#include <string>

#include "core/result.hpp"

namespace talmosk::platform {

// Starts `xdg-open <target>`; fails with the system's text when it cannot
// be started.
core::Result<void> open_with_desktop(const std::string& target);

}  // namespace talmosk::platform
