// The real studio binary on a data folder of the test's, driven over its
// loopback shell as the page drives it (POST /__shell/invoke), until killed or
// stopped. Header-only: the test binary depends on tal-mosk-studio and
// tal-mosk-backend.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.hpp"
#include "support/build_paths.hpp"
#include "support/child_process.hpp"

namespace talmosk::testing {

// The studio binary on a data folder of the test's, until killed or stopped.
class StudioProcess {
 public:
  // `extra_environment`: further NAME=value entries (the studio sees no other
  // variable of the test's).
  explicit StudioProcess(const std::filesystem::path& data_home, std::vector<std::string> extra_environment = {})
      : child_({studio_path(), "--port", "0", "--no-browser"},
               environment(data_home, std::move(extra_environment))) {
    static const std::regex ready(R"(^Tal Mosk Studio is running at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$)");
    std::smatch found;
    const std::string line = child_.next_line().value_or("");
    if (std::regex_search(line, found, ready)) {
      port_ = std::stoi(found[1]);
      token_ = found[2];
    }
    EXPECT_GT(port_, 0) << "the studio printed no ready line";
  }
  ~StudioProcess() { stop(SIGTERM); }
  StudioProcess(const StudioProcess&) = delete;
  StudioProcess& operator=(const StudioProcess&) = delete;

  void stop(int signal) { child_.stop(signal); }
  // Sends `signal` without waiting; wait_exit() then gives the exit status
  // (-1 when a signal ended the studio).
  void send(int signal) { child_.send(signal); }
  int wait_exit() { return child_.wait_exit(); }
  int port() const { return port_; }
  httplib::Headers headers() const { return {{"X-Tal-Mosk-Token", token_}}; }

  // The shell's answer to one invocation: {"ok", "value"} or {"ok", "error"};
  // null when the connection broke.
  core::Json post(const std::string& cmd, const core::Json& args) const {
    httplib::Client http("127.0.0.1", port_);
    http.set_read_timeout(std::chrono::minutes(5));
    auto response =
        http.Post("/__shell/invoke", headers(), core::Json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    return response ? core::Json::parse(response->body) : core::Json();
  }

  // The studio's app.db under a data folder.
  static std::filesystem::path app_db_path(const std::filesystem::path& data_home) {
    return data_home / "TalMoskStudio" / "app.db";
  }

 private:
  static std::vector<std::string> environment(const std::filesystem::path& data_home, std::vector<std::string> extra) {
    std::vector<std::string> env{"XDG_DATA_HOME=" + data_home.string(), "HOME=" + data_home.string(),
                                 std::string("TAL_MOSK_BACKEND_EXE=") + backend_path(), "TAL_MOSK_PROVIDER_MAX_RETRIES=1"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  ChildProcess child_;
  int port_ = 0;
  std::string token_;
};

}  // namespace talmosk::testing
