// Opening a page or a folder with the user's desktop (xdg-open).
//
// The target travels as one argument of an argument vector, never through a
// shell, so no character in it can change what runs. The opener is started
// and left to itself: nobody waits for it, but it is reaped when it ends so
// no zombie stays behind. It gets an empty signal mask and no descriptors of
// ours beyond 0 to 2. Safe from any thread.
#pragma once

#include <functional>
#include <string>

#include "core/result.hpp"

namespace talmosk::platform {

// Called once, on the opener's own reaping thread, when the opener ends with
// a failure; `reason` is the last line it wrote to standard error, else its
// exit status in words.
using OpenFailed = std::function<void(const std::string& reason)>;

// Starts `xdg-open <target>`; fails with the system's text when it cannot
// be started. With `on_failure`, the opener's standard error is read (and
// no longer reaches ours) so that a later failure, such as a browser that
// refuses to start, can be told with its reason.
core::Result<void> open_with_desktop(const std::string& target, OpenFailed on_failure = {});

}  // namespace talmosk::platform
