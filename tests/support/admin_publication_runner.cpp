// Runs the admin publication test service on 127.0.0.1 for browser tests,
// which cannot link it:
//
//   tal-mosk-admin-publication <token>
//
// Prints "Admin test service: http://127.0.0.1:<port>" once it listens and
// serves until its standard input closes.
#include <iostream>
#include <string>

#include "support/admin_publication_server.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tal-mosk-admin-publication <token>\n";
    return 2;
  }
  talmosk::testing::AdminPublicationServer server(argv[1]);
  std::cout << "Admin test service: " << server.base_url() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
