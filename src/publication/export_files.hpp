// Writing the exported files: ZIP containers through libzip and plain files,
// each into a staging file beside its target that is renamed over it, so a
// reader never opens a half-written export. Not thread-safe per object;
// separate objects may be used from any thread.
#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::publication {

// Entries of one ZIP container, written in the order they were added.
class ZipContainer {
 public:
  // Adds an entry; `stored` keeps it uncompressed (an EPUB's mimetype).
  // Names must be unique within the container.
  void add(std::string name, std::string bytes, bool stored = false);

  // Writes the container to `target` (libzip stages it beside the target and
  // renames it into place). Errors are libzip's texts.
  core::Result<void> write_to(const std::filesystem::path& target) const;

 private:
  struct Entry {
    std::string name;
    std::string bytes;
    bool stored = false;
  };
  std::deque<Entry> entries_;
};

// Writes `bytes` to `target` through `<target>.tmp-export` (created afresh,
// never through a link), then renames it over the target.
core::Result<void> write_export_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace talmosk::publication
