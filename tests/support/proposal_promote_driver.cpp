// A metadata promotion driver for the crash test of the promotions: it
// promotes one saved metadata proposal of an app.db into a project folder
// through a file seam that performs the rename of `project.json` into place,
// prints "renamed" and then waits for ever, so that the test can kill it
// after the file was replaced and before the proposal's row was marked.
//
//   tal-mosk-proposal-promote-driver <app.db> <project folder> <proposal id>
//
// Prints "error <text>" and exits 1 when the promotion fails before the
// rename.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "db/app_db.hpp"
#include "project_host/files/project_file_seam.hpp"
#include "proposals/chat_proposal_promotions.hpp"

namespace {

class RenameThenWait : public talmosk::project_host::ProjectFileSeam {
 public:
  std::error_code rename(const std::string& from, const std::string& to) const override {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (!error && std::filesystem::path(to).filename() == "project.json") {
      std::puts("renamed");
      std::fflush(stdout);
      for (;;) ::pause();
    }
    return error;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: tal-mosk-proposal-promote-driver <app.db> <project folder> <proposal id>\n", stderr);
    return 2;
  }
  auto db = talmosk::db::open_app_db_at(argv[1]);
  if (!db) {
    std::printf("error %s\n", db.error().c_str());
    return 1;
  }
  const RenameThenWait seam;
  const talmosk::project_host::ScopedProjectFileSeam scoped(seam);
  auto promoted = talmosk::proposals::promote_metadata_chat_proposal(**db, argv[2], argv[3], std::nullopt);
  std::printf("error %s\n", promoted ? "the promotion finished without its rename" : promoted.error().c_str());
  return 1;
}
