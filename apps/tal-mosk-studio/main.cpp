// The studio's entry point: reads the command line and runs the application.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "shell/app/startup.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto options = talmosk::shell::parse_startup_options(arguments);
  if (!options) {
    talmosk::core::log_plain_line("tal-mosk-studio: " + options.error());
    return 2;
  }
  return talmosk::shell::run_app(*options);
}
