// A world extraction driver for the kill test of the extraction: it runs the
// extraction command of one chapter over an app.db and a project folder with
// the real prompt and provider steps, and once the model's answer has come
// (and was kept) it prints "answered" and waits for ever, so that the test
// can kill it before anything was made of the answer.
//
//   tal-mosk-world-extract-driver <app.db> <project folder> <chapter id> <source text> <settings json>
//
// Prints "error <text>" and exits 1 when the command ends before the answer.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "db/app_db.hpp"
#include "world_bible/world_extraction_commands.hpp"
#include "world_pass/extract_pass.hpp"

int main(int argc, char** argv) {
  using talmosk::core::Json;
  if (argc != 6) {
    std::fputs("usage: tal-mosk-world-extract-driver <app.db> <project folder> <chapter id> <source text> "
               "<settings json>\n",
               stderr);
    return 2;
  }
  auto db = talmosk::db::open_app_db_at(argv[1]);
  if (!db) {
    std::printf("error %s\n", db.error().c_str());
    return 1;
  }
  talmosk::world_pass::WorldExtractSteps steps = talmosk::world_pass::default_world_extract_steps();
  steps.apply = [](const Json&) -> talmosk::core::Result<Json> {
    std::puts("answered");
    std::fflush(stdout);
    for (;;) ::pause();
  };
  const auto pass = [&steps](const Json& input) { return talmosk::world_pass::run_world_extract_pass_with(input, steps); };
  auto extracted = talmosk::world_bible::extract_world_proposals_for_chapter_with(
      **db, "book", argv[2], argv[3], "Chapter", argv[4], std::nullopt, Json::parse(argv[5]), pass);
  std::printf("error %s\n", extracted ? "the extraction finished without an answer" : extracted.error().c_str());
  return 1;
}
