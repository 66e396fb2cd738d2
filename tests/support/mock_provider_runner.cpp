// Runs the strict mock provider server as a local server on 127.0.0.1 for
// browser tests, which cannot link it: the studio under test is pointed at
// the printed address.
//
//   tal-mosk-mock-provider <models-reply.json> [replies]
//
// Queues the file's JSON body `replies` times (default 64) as the answer to
// GET /v1/models, prints "Mock provider: http://127.0.0.1:<port>" once it
// listens, and serves until its standard input closes. It then writes every
// request's violations to standard error and exits 1 when there were any.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "support/mock_provider_server.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tal-mosk-mock-provider <models-reply.json> [replies]\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  std::stringstream text;
  text << file.rdbuf();
  const talmosk::core::Json reply = talmosk::core::Json::parse(text.str(), nullptr, false);
  if (!file || reply.is_discarded()) {
    std::cerr << "tal-mosk-mock-provider: cannot read a JSON reply from " << argv[1] << "\n";
    return 2;
  }
  const int replies = argc > 2 ? std::stoi(argv[2]) : 64;

  talmosk::testing::MockProviderServer::Options options;
  options.kind = talmosk::testing::MockProviderServer::Kind::Local;
  talmosk::testing::MockProviderServer server(options);
  for (int i = 0; i < replies; ++i) server.reply_json("/v1/models", reply);
  std::cout << "Mock provider: " << server.base_url() << std::endl;

  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  const auto violations = server.violations();
  for (const std::string& violation : violations) std::cerr << violation << "\n";
  return violations.empty() ? 0 : 1;
}
