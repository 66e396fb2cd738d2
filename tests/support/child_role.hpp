// A part of a test that has to run in a process of its own, to be killed, or
// to kill itself, in the middle of its work, as a studio stopped hard would be.
//
// The part runs in a new start of the test binary (`tal_mosk_tests
// --child-role=<name> <args...>`, see test_main.cpp), never in a fork of the
// running test: a fork copies the calling thread alone, so a lock that another
// thread of the test held at that moment (the allocator's, a pool's) stays
// held for ever in the child, which hangs on its first allocation.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace talmosk::testing {

// A role's work, given the arguments after its name; its return is the
// process's exit status.
using ChildRoleBody = int (*)(const std::vector<std::string>& args);

inline std::map<std::string, ChildRoleBody>& child_roles() {
  static std::map<std::string, ChildRoleBody> roles;
  return roles;
}

// Defined at namespace scope in a test source, it names a role that test can start.
struct ChildRole {
  ChildRole(const char* name, ChildRoleBody body) { child_roles().emplace(name, body); }
};

// Starts the role `name` of this binary with `args`, in the test's environment.
inline std::unique_ptr<ChildProcess> start_child_role(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> command = {std::filesystem::read_symlink("/proc/self/exe").string(), "--child-role=" + name};
  command.insert(command.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(std::move(command));
}

}  // namespace talmosk::testing
