// Start-up and exit of the studio process.
//
// run_app opens app.db, builds the application context on a thread with an
// 8 MiB stack, starts the loopback shell and the invocation router, prints
// the one ready line (and, when the browser cannot be opened, a second line
// saying why), starts the setup tasks, and then waits for SIGINT or SIGTERM,
// which take the same exit path as the page's Close (which raises SIGTERM):
// exit_sequence.hpp, then the process ends with status 0. Fatal start-up stops write their message
// to standard error and end the process with status 101.
//
// Call run_app once, from main(), before any other thread exists: it blocks
// SIGINT and SIGTERM for every thread it starts so that only its own wait
// receives them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace talmosk::shell {

inline constexpr int kFatalStartupStatus = 101;

struct StartupOptions {
  // 0: any free port. Without `--port`, the port of the last run when it is
  // free, else any free port.
  std::optional<std::uint16_t> port;
  bool open_browser = true;  // with a display, open the page with xdg-open
};

// Reads `--port N` and `--no-browser`; anything else is an error naming it.
core::Result<StartupOptions> parse_startup_options(const std::vector<std::string>& arguments);

// Runs the studio until SIGINT or SIGTERM; answers the process exit status.
int run_app(const StartupOptions& options);

// The page's address, and with it the browser's storage of the page (the app
// preferences and global provider settings), stays the same from one run to
// the next only when the port does: the port of each run is kept in `file`.
// The remembered port, 0 when there is none or the file holds no port.
std::uint16_t remembered_port(const std::filesystem::path& file);
// Keeps the port for the next run; a failure only costs the next run its address.
void remember_port(const std::filesystem::path& file, std::uint16_t port);

// The line printed once the shell accepts connections.
std::string ready_line(std::uint16_t port, const std::string& token);

// The line after it when the browser could not be opened, with the reason.
std::string browser_not_opened_line(const std::string& reason);

}  // namespace talmosk::shell
