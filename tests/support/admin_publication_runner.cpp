// Runs the admin publication test service on 127.0.0.1 for browser tests,
// which cannot link it:
//
//   tal-mosk-admin-publication <token> [<novels.json>]
//
// The optional file holds the novels the service starts with, as a list of
// {"novel": {"id": ...}, "chapters": [...]}. Prints "Admin test service:
// http://127.0.0.1:<port>" once it listens and serves until its standard
// input closes.
#include <fstream>
#include <iostream>
#include <string>

#include "support/admin_publication_server.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tal-mosk-admin-publication <token> [<novels.json>]\n";
    return 2;
  }
  talmosk::testing::AdminPublicationServer server(argv[1]);
  if (argc > 2) {
    std::ifstream file(argv[2]);
    const auto novels = talmosk::core::Json::parse(file, nullptr, false);
    if (!novels.is_array()) {
      std::cerr << "novels file is not a JSON list\n";
      return 2;
    }
    for (const auto& entry : novels) {
      server.add_novel(entry.at("novel"), entry.value("chapters", talmosk::core::Json::array()));
    }
  }
  std::cout << "Admin test service: " << server.base_url() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
