/*
 * Copies a folder tree recursively. copy_project_folder creates the destination and walks one
 * level of its listing. copy_entry then acts on each entry by the entry's own type rather than a
 * link's target: it recurses for folders, recreates links, copies regular files and refuses
 * anything else.
 */
#include "projects/project_folder_copy.hpp"

#include <system_error>

#include "projects/default_projects_root.hpp"
#include "core/files.hpp"

namespace talmosk::projects {

namespace fs = std::filesystem;

namespace {

core::Result<void> copy_entry(const fs::directory_entry& entry, const fs::path& target) {
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder is recreated as a link rather than
  // copied through.
  const fs::file_status own = entry.symlink_status(error);
  if (error) return core::fail(error.message());
  switch (own.type()) {
    case fs::file_type::directory:
      return copy_project_folder(entry.path(), target);
    case fs::file_type::symlink: {
      const fs::path link_target = fs::read_symlink(entry.path(), error);
      if (error) return core::fail(error.message());
      std::error_code absent;  // a missing target is the usual case, not an error
      // create_symlink refuses a name that is taken, so any entry already at the target, a
      // dangling link included, is removed first.
      if (fs::symlink_status(target, absent).type() != fs::file_type::not_found) fs::remove(target, error);
      if (error) return core::fail(error.message());
      fs::create_symlink(link_target, target, error);
      break;
    }
    case fs::file_type::regular:
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, error);
      break;
    default:
      // Reading a pipe or a device would block or never end.
      return core::fail("Cannot copy special file: " + core::path_text(entry.path()));
  }
  if (error) return core::fail(error.message());
  return {};
}

}  // namespace

core::Result<void> copy_project_folder(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  if (!fs::is_directory(source, error)) return core::fail("Source is not a folder: " + core::path_text(source));
  fs::create_directories(destination, error);
  if (error) return core::fail(error.message());
  fs::directory_iterator listing(source, error);
  if (error) return core::fail(error.message());
  // increment reports its failure through error. That is checked at the top of the next pass, and
  // once more after the loop ends.
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (error) return core::fail(error.message());
    if (auto copied = copy_entry(*listing, destination / listing->path().filename()); !copied) return copied;
  }
  if (error) return core::fail(error.message());
  return {};
}

}  // namespace talmosk::projects
