// What the shell lends every command for one invocation: the application's
// database handle.
//
// The context is built once at start-up and outlives every invocation,
// asynchronous ones included (a task keeps a copy of the context, which
// holds only references). The handle is shared: bodies take its lock for
// their own statements only (see db/app_db.hpp).
#pragma once

#include "db/app_db.hpp"

namespace talmosk::shell {

struct CommandContext {
  db::AppDb& db;
};

}  // namespace talmosk::shell
