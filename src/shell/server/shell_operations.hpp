// Receivers of the shell's own operations ("plugin:<area>|<operation>"),
// which the page invokes through the same door as the application commands.
//
// There is no native window behind the page: window operations answer as a
// visible, focused, unmaximised window of the configured size that cannot be
// minimised or maximised, and change nothing, except close, which ends the
// studio; event listen/unlisten only hand out and forget ids, since events
// reach the page over the event stream. App operations answer the studio's
// name, version and identifier; path operations answer the known folders and
// do path arithmetic; dialog operations go to the dialog backend and block
// the calling thread until the user closes the dialog. Areas that need a
// native window or menu (image, menu, tray, resources, webview) answer a
// clear error. An operation that its area does not know is rejected with
// "Command <name> not found".
//
// Stateless apart from the listener id counter; safe from any thread.
#pragma once

#include <functional>
#include <string_view>

#include "shell/commands/invocation.hpp"

namespace talmosk::shell {

// Whether `command` names a shell operation ("plugin:" + area + "|" + name).
bool is_shell_operation(std::string_view command);

// Answers the invocation (exactly once) on the calling thread.
void handle_shell_operation(Invocation&& invocation);

// What the window's "close" does after it has been answered: the page asks
// the user first, so this ends the studio (run_app installs its exit path).
// Without a handler, close changes nothing. Set it before the shell serves.
void set_window_close_handler(std::function<void()> handler);

}  // namespace talmosk::shell
