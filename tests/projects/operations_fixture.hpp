// The fixture of the studio operations tests: the command-surface fixture
// with a temporary project folder.
#pragma once

#include "support/command_surface_fixture.hpp"

namespace talmosk::testing {

class OperationsTest : public CommandSurfaceTest {
 protected:
  // The payload with projectPath set to the temporary project.
  core::Json at_project(core::Json payload = core::Json::object()) const {
    payload["projectPath"] = project_.path().string();
    return payload;
  }

  TempDir project_;
};

}  // namespace talmosk::testing
