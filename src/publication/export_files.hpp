// Writing the exported files: ZIP containers through libzip and plain files,
// each into a staging file beside its target that is renamed over it, so a
// reader never opens a half-written export. Not thread-safe per object;
// separate objects may be used from any thread.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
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

  // Adds a compressed entry whose bytes `build` makes while the container is
  // written: a helper thread builds these entries in order, ahead of the
  // compression, and the writing thread builds one itself when the helper
  // has not got to it yet. So building a book's pages overlaps with zipping
  // them, and the file is the one `add(name, build())` would give. `build`
  // runs on either thread, now and then on both for one entry (the writing
  // thread never waits for the helper), so it must give the same bytes each
  // time and only read what it shares; what it refers to must outlive every
  // write_to.
  void add_built(std::string name, std::function<std::string()> build);

  // Writes the container to `target` (libzip stages it beside the target and
  // renames it into place). Errors are libzip's texts; what a build throws
  // is thrown here.
  core::Result<void> write_to(const std::filesystem::path& target) const;

 private:
  struct Entry {
    std::string name;
    std::string bytes;
    bool stored = false;
    std::function<std::string()> build;  // set for an entry added with add_built
  };
  std::deque<Entry> entries_;
};

// Writes `bytes` to `target` through `<target>.tmp-export` (created afresh,
// never through a link), then renames it over the target.
core::Result<void> write_export_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace talmosk::publication
