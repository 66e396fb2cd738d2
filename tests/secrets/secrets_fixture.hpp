// The fixture of the secret and settings command tests.
#pragma once

#include "support/command_surface_fixture.hpp"

namespace talmosk::testing {

using SecretCommands = CommandSurfaceTest;

}  // namespace talmosk::testing
