// Runs the OTLP collector test double on 127.0.0.1 for checks of the real
// studio, which cannot link it:
//
//   tal-mosk-otlp-collector <folder>
//
// Prints "OTLP collector: http://127.0.0.1:<port>" once it listens; when its
// standard input closes it writes each recorded request body to
// <folder>/request-<n>.bin and its content type to <folder>/request-<n>.type,
// then exits.
#include <fstream>
#include <iostream>
#include <string>

#include "support/otlp_collector.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tal-mosk-otlp-collector <folder>\n";
    return 2;
  }
  talmosk::testing::OtlpCollector collector;
  std::cout << "OTLP collector: " << collector.base_url() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  const std::string folder = argv[1];
  int index = 0;
  for (const auto& request : collector.requests()) {
    const std::string stem = folder + "/request-" + std::to_string(++index);
    std::ofstream(stem + ".bin", std::ios::binary) << request.body;
    std::ofstream(stem + ".type") << request.path << "\n" << request.content_type << "\n";
  }
  return 0;
}
