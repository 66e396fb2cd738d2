// A fresh app.db in its own temporary folder for a benchmark, removed with
// the object. get() is null when the folder or the database could not be
// made; the benchmark then skips with an error.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "db/app_db.hpp"

namespace talmosk::db {

class BenchDb {
 public:
  BenchDb() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    auto opened = open_app_db_at(dir_ / "app.db");
    if (opened) db_ = std::move(*opened);
  }
  ~BenchDb() {
    db_.reset();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  BenchDb(const BenchDb&) = delete;
  BenchDb& operator=(const BenchDb&) = delete;

  AppDb* get() const { return db_.get(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<AppDb> db_;
};

}  // namespace talmosk::db
