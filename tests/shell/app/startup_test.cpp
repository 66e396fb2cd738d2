/*
 * Checks the startup pieces: parsing the command line into an optional port and a browser flag,
 * storing and reading the last port in a file, the exact ready and browser-failure lines, and the
 * built app context's identifier and assets.
 */
#include "shell/app/startup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/app/app_context.hpp"

namespace talmosk::shell {
namespace startup_test {

TEST(StartupOptions, PortAndBrowserSwitches) {
  auto defaults = parse_startup_options({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->port, std::nullopt);
  EXPECT_TRUE(defaults->open_browser);

  auto given = parse_startup_options({"--no-browser", "--port", "8123"});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->port, 8123);
  // Port 0 is a given value, distinct from no port at all (nullopt).
  EXPECT_EQ(parse_startup_options({"--port", "0"})->port, 0);
  EXPECT_FALSE(given->open_browser);

  // The out-of-range and the non-numeric value share one message, which names both bounds and
  // echoes the text as given.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--port"}, "--port needs a port number"},
      {{"--port", "70000"}, "--port needs a port number from 0 to 65535, not 70000"},
      {{"--port", "12ab"}, "--port needs a port number from 0 to 65535, not 12ab"},
      {{"--verbose"}, "unknown option --verbose (options: --port N, --no-browser)"},
  };
  for (const auto& [arguments, text] : refused) {
    auto parsed = parse_startup_options(arguments);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), text);
  }
}

TEST(StartupPort, TheLastRunsPortIsKeptForTheNext) {
  // The process id in the folder name keeps concurrent runs apart. The file does not exist yet, so
  // the first read yields 0.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tal-mosk-port-" + std::to_string(::getpid()));
  const std::filesystem::path file = folder / "TalMoskStudio" / "last-port";
  EXPECT_EQ(remembered_port(file), 0);
  remember_port(file, 43125);
  EXPECT_EQ(remembered_port(file), 43125);
  remember_port(file, 8123);
  EXPECT_EQ(remembered_port(file), 8123);
  // An empty file, a value above 65535, trailing letters and a negative number each read back as
  // 0, the same as no file.
  for (const char* text : {"", "70000\n", "12ab\n", "-1\n"}) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_EQ(remembered_port(file), 0) << text;
  }
  std::filesystem::remove_all(folder);
}

TEST(StartupReadyLine, IsTheOneLineThePageLinkIsReadFrom) {
  EXPECT_EQ(ready_line(4321, "ab12"), "Tal Mosk Studio is running at http://127.0.0.1:4321/?token=ab12");
  EXPECT_EQ(browser_not_opened_line("no graphical display"),
            "The browser could not be opened (no graphical display); open the address above in a browser.");
}

TEST(AppContext, TheBuiltTablesAgree) {
  auto context = build_app_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->identifier, "com.talmosk.studio");
  EXPECT_NE(context->assets, nullptr);
}

}  // namespace startup_test
}  // namespace talmosk::shell
