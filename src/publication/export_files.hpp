// Writing the exported files: ZIP containers through libzip, built in memory
// and written through the export writer (project_host/files/export_writes.hpp),
// which stages them beside their target and renames them over it, so a
// reader never opens a half-written export and a link at the target is
// replaced, never written through. Not thread-safe per object; separate
// objects may be used from any thread.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct zip_source;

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

  // Writes the container to `target` through the export writer. Errors are
  // libzip's texts and the system's; what a build throws is thrown here.
  core::Result<void> write_to(const std::filesystem::path& target) const;

 private:
  struct Entry {
    std::string name;
    std::string bytes;
    bool stored = false;
    std::function<std::string()> build;  // set for an entry added with add_built
  };
  // The whole archive, written into a libzip buffer source that the caller frees.
  core::Result<zip_source*> archive_in_memory() const;

  std::deque<Entry> entries_;
};

}  // namespace talmosk::publication
