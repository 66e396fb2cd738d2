// The application context: what the page is served from and under which
// rules, assembled once at start-up before the shell starts serving.
//
// Its parts are constant data compiled into the program (the front-end file
// table, the permission and command tables); building the context checks
// that they agree with each other, so a mismatched build stops at start-up
// instead of refusing commands later. The context is immutable afterwards
// and may be read from any thread.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "shell/server/embedded_assets.hpp"

namespace talmosk::shell {

inline constexpr std::string_view kAppIdentifier = "com.talmosk.studio";

struct AppContext {
  std::string_view identifier = kAppIdentifier;
  const AssetTable* assets = nullptr;
};

// Assembles the context. Fails with a description when a command that the
// permission table grants is missing from the command table, or when the
// front-end table has files but no /index.html.
core::Result<AppContext> build_app_context();

}  // namespace talmosk::shell
