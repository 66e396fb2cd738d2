// Which version of a project file a read saw, and whether the file at that
// path is provably still that version: the ground on which the project read
// cache renews an entry past its window and the kept document snapshots
// serve a parsed document again, instead of reading and parsing the file.
//
// A stamp is the identity of the file read (device, inode, size,
// modification and status-change times in nanoseconds: core::FileIdentity),
// taken with fstat from the descriptor that is then read, or "missing" when
// neither the file nor (for a missing project folder) its folder is there.
//
// Why an equal stamp proves equal bytes: every change of a file's bytes sets
// its status-change time to the current time, which no caller can set back;
// a file renamed over the path is another inode, or, when it reuses the
// inode number, was created after the read file was gone and carries a later
// status-change time; a file that appears where none was is no longer
// missing. A change made within the file system's time granularity of the
// read could carry the same times, so a stamp vouches for its file only when
// both file times lie more than kStampSettleTime before the read began (the
// racy-clean rule); a younger file must be read again. Only a regular file's
// times move with every change. File times and core::now() are assumed to
// come from this machine's clock (a local file system).
//
// Pure functions over the file system; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/file_identity.hpp"
#include "core/result.hpp"

namespace talmosk::project_host {

// Longer than the coarsest time granularity of a local file system (two
// seconds) plus the kernel's timestamp tick.
inline constexpr std::chrono::seconds kStampSettleTime{3};

struct ProjectFileStamp {
  std::optional<core::FileIdentity> identity;  // none: the file is missing
  bool regular = false;                        // a regular file (only its times vouch for it)
  bool operator==(const ProjectFileStamp&) const = default;
};

// Whether a later change of the file must show in a stamp taken now: the file
// is missing, or is a regular file whose times both lie more than
// kStampSettleTime before `read_started`.
bool stamp_vouches(const ProjectFileStamp& stamp, core::SystemTime read_started);

// A project file opened through the path guard for one read, with the stamp
// of what was opened. A missing file (or project folder) opens as missing,
// not as an error.
class StampedProjectFile {
 public:
  // Errors: the guard's text, and the system's text for a failed open or
  // fstat; a folder fails with EISDIR's text.
  static core::Result<StampedProjectFile> open(std::string_view project_path, std::string_view relative_path);

  StampedProjectFile(StampedProjectFile&& other) noexcept;
  StampedProjectFile& operator=(StampedProjectFile&& other) noexcept;
  StampedProjectFile(const StampedProjectFile&) = delete;
  StampedProjectFile& operator=(const StampedProjectFile&) = delete;
  ~StampedProjectFile();

  bool missing() const { return !stamp_.identity.has_value(); }
  const ProjectFileStamp& stamp() const { return stamp_; }
  // Taken before the file was opened: any change after it carries a later time.
  core::SystemTime read_started() const { return read_started_; }
  // The path as the guard resolves it (empty for a missing project folder).
  const std::string& resolved_path() const { return resolved_path_; }
  // stamp_vouches(stamp(), read_started()).
  bool vouched() const { return stamp_vouches(stamp_, read_started_); }

  // The rest of the file as UTF-8 text. Errors: the read's system text, and
  // "stream did not contain valid UTF-8". A missing file reads as "".
  core::Result<std::string> read_text();

 private:
  StampedProjectFile() = default;
  int fd_ = -1;
  std::int64_t size_ = 0;
  ProjectFileStamp stamp_;
  core::SystemTime read_started_{};
  std::string resolved_path_;
};

// The stamp of the file now at the path (stat, links followed), or nothing
// when that cannot be told (a guard refusal, a failed stat other than a
// missing file).
std::optional<ProjectFileStamp> project_file_stamp_now(std::string_view project_path, std::string_view relative_path);

}  // namespace talmosk::project_host
