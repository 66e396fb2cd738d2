// The loopback shell as the page reaches it: a server whose invocations go
// to a router, and posts to its /__shell/invoke with the session token.
// Header-only: the test binary links the shell and httplib.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <httplib.h>

#include "core/json.hpp"
#include "shell/app/invocation_router.hpp"
#include "shell/server/loopback_server.hpp"

namespace talmosk::testing {

class LoopbackShell {
 public:
  // Starts the server; a failure fails the current test and leaves server() null.
  explicit LoopbackShell(shell::InvocationRouter& router) {
    shell::LoopbackServerOptions options;
    options.sink = [&router](shell::Invocation invocation) { router.submit(std::move(invocation)); };
    auto started = shell::LoopbackServer::start(std::move(options));
    EXPECT_TRUE(started) << started.error();
    if (started) server_ = std::move(*started);
  }

  shell::LoopbackServer* server() const { return server_.get(); }
  httplib::Headers headers() const { return {{"X-Tal-Mosk-Token", server_->token()}}; }

  // The shell's answer to one invocation: {"ok", "value"} or {"ok", "error"}.
  core::Json post(const std::string& cmd, const core::Json& args) const {
    httplib::Client http("127.0.0.1", server_->port());
    http.set_read_timeout(std::chrono::minutes(5));
    auto response =
        http.Post("/__shell/invoke", headers(), core::Json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    EXPECT_TRUE(response) << cmd;
    return response ? core::Json::parse(response->body) : core::Json();
  }

 private:
  std::unique_ptr<shell::LoopbackServer> server_;
};

}  // namespace talmosk::testing
