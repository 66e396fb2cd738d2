/*
 * Confirms that a chapter proposal was applied. It moves a pending proposal to promoted in the app
 * database and marks its legacy proposal file on disk as promoted. It can also append an
 * accept-edit signal as one JSON line to a log inside the project's .tal-mosk folder.
 * confirm_chapter_proposal_applied holds a per-project document lock for the whole sequence and
 * treats an already promoted proposal as an idempotent repeat. chapter_proposal_reply_path chooses
 * the path reported back: the legacy file path when it lies in a legacy folder, otherwise the
 * storage reference prefix followed by the id.
 */
#include "proposals/chapter_proposal_confirm.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "db/pending_proposals.hpp"
#include "project_host/files/project_file_locks.hpp"
#include "project_host/files/project_json_files.hpp"
#include "project_host/guard/path_guard.hpp"
#include "proposals/promotion_outcome.hpp"

namespace talmosk::proposals {
namespace {

using core::Json;

std::string slash_form(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return slashed;
}

// Legacy files lie only under proposals/ or chat-output/. Callers test the slash form, so a
// backslash spelling matches too.
bool in_legacy_folder(std::string_view slashed) {
  return slashed.starts_with("proposals/") || slashed.starts_with("chat-output/");
}

std::string errno_text(int error) { return std::system_category().message(error); }

// Closes a descriptor when it ends.
class Descriptor {
 public:
  // Takes ownership of fd. A negative value, as returned by a failed open, is never closed.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that two owners can never close one descriptor.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

core::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may accept fewer bytes than asked, so the loop resumes from the remainder until
    // nothing is left.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // An interrupted call is retried. Any other error ends the write, possibly after part of the
      // line was already appended.
      if (errno == EINTR) continue;
      return core::fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::string chapter_proposal_reply_path(std::string_view id, const std::optional<std::string>& legacy_path) {
  if (legacy_path && !legacy_path->empty()) {
    std::string slashed = slash_form(*legacy_path);
    if (in_legacy_folder(slashed)) return slashed;
  }
  // With no legacy path, or with one outside the two folders, id "abc" answers the storage prefix
  // followed by "abc".
  return std::string(db::kProposalStorageRefPrefix) + std::string(id);
}

core::Result<void> mark_legacy_chapter_proposal_file_promoted(std::string_view project_path,
                                                              std::string_view legacy_path, std::string_view reason,
                                                              std::string_view now) {
  // No legacy path, or one outside the legacy folders, is not an error: there is simply no file to
  // mark.
  if (legacy_path.empty()) return {};
  const std::string slashed = slash_form(legacy_path);
  if (!in_legacy_folder(slashed)) return {};
  auto resolved = project_host::resolve_project_path(project_path, slashed);
  if (!resolved) return core::fail(project_host::display_project_path_error(resolved.error()));
  // A missing file, or one that cannot be stat'ed, is also skipped without error.
  struct stat info {};
  // lstat: a link in the file's place is not a regular file and is left alone.
  if (::lstat(resolved->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // The document is rewritten through the project JSON helper with a forced backup. A file that is
  // not a JSON object fails the confirmation.
  auto updated = project_host::update_project_json_file(
      project_path, slashed,
      [&](Json document) -> core::Result<std::optional<Json>> {
        if (!document.is_object()) return core::fail("Invalid chapter proposal file.");
        document["status"] = "promoted";
        document["promotedAt"] = std::string(now);
        document["promoteReason"] = std::string(reason);
        return std::optional<Json>(std::move(document));
      },
      /*force_backup=*/true);
  if (!updated) return core::fail(updated.error());
  return {};
}

core::Result<void> append_accept_edit_signal(std::string_view project_path, const Json& signal) {
  auto folder = project_host::resolve_project_path(project_path, ".tal-mosk");
  if (!folder) return core::fail(project_host::display_project_path_error(folder.error()));
  // An existing folder is accepted. Any other mkdir failure ends the append.
  if (::mkdir(folder->c_str(), 0755) != 0 && errno != EEXIST) return core::fail(errno_text(errno));
  // If .tal-mosk is a symbolic link, O_NOFOLLOW makes this open fail rather than follow it. The
  // log is then opened relative to this descriptor.
  Descriptor directory(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directory.get() < 0) return core::fail(errno_text(errno));
  const std::string line = core::to_compact_json(signal) + "\n";
  // O_APPEND places each line at the end of the file, and O_CREAT makes the file on first use with
  // mode 0644 before the umask is applied.
  Descriptor log(::openat(directory.get(), "accept-edit-signals.jsonl",
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (log.get() < 0) return core::fail(errno_text(errno));
  return write_all(log.get(), line);
}

core::Result<Json> confirm_chapter_proposal_applied(db::AppDb& db, std::string_view project_path, std::string_view id,
                                                    std::string_view reason, std::string_view now,
                                                    const std::optional<Json>& accept_edit) {
  // One confirmation of the project at a time, from the status read through
  // the append: a second confirmation of the same proposal then finds it
  // promoted and rewrites no legacy file.
  project_host::ProjectDocumentLock hold(project_path, kAcceptEditSignalLog);
  auto stored = db::get_pending_proposal(db, id);
  if (!stored) return core::fail(stored.error());
  if (core::string_at(*stored, "kind") != "chapter") return core::fail("Proposal is not a chapter proposal.");
  const std::string status = core::string_at(*stored, "status").value_or("");
  const std::optional<std::string> legacy_path = core::string_at(*stored, "legacyRelativePath");
  // An already promoted proposal is a repeat: no file or database change happens, but the signal
  // may still be appended, and the reply says idempotent.
  const bool idempotent = status == "promoted";
  if (status == db::kPendingHumanPromote) {
    // The file is marked before the database row is promoted, so if marking fails the row stays
    // pending.
    if (legacy_path) {
      if (auto marked = mark_legacy_chapter_proposal_file_promoted(project_path, *legacy_path, reason, now); !marked) {
        return core::fail(marked.error());
      }
    }
    if (auto item = promote_pending_proposal_item(db, id, now); !item) return core::fail(item.error());
  } else if (status == "dismissed") {
    return core::fail("Proposal was dismissed.");
  } else if (!idempotent) {
    return core::fail("Proposal status \"" + status + "\" cannot be promoted.");
  }
  // A null accept_edit value counts as absent.
  if (accept_edit && !accept_edit->is_null()) {
    if (auto appended = append_accept_edit_signal(project_path, *accept_edit); !appended) {
      return core::fail(appended.error());
    }
  }
  // relativePath comes from the same stored legacy path, so a repeat answers the same path as the
  // first confirmation.
  Json reply{{"ok", true}, {"relativePath", chapter_proposal_reply_path(id, legacy_path)}};
  if (idempotent) reply["idempotent"] = true;
  return reply;
}

}  // namespace talmosk::proposals
