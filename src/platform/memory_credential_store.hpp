// An in-memory credential store for tests, with faults injected on demand:
// a refused write, a refused read (which is also what a read-back after a
// write meets), a refused delete, and a read that answers something other
// than what was written. A fault may be limited to one account, so a test can
// let the first of two writes pass and the second fail.
//
// Entries and faults sit behind one mutex; every member is safe to call from
// any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace talmosk::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  // What the backend says about an entry it does not hold.
  static constexpr std::string_view kNoEntry = "No matching entry found in the memory store.";

  core::Result<void> write_secret(const CredentialEntry& entry, std::string_view secret) override;
  core::Result<std::string> read_secret(const CredentialEntry& entry) override;
  core::Result<void> delete_secret(const CredentialEntry& entry) override;

  // Faults: every later call of that kind fails with `text`, for every
  // account or only for `account`. clear_faults() lifts them all.
  void fail_writes(std::string text, std::optional<std::string> account = std::nullopt);
  void fail_reads(std::string text, std::optional<std::string> account = std::nullopt);
  void fail_deletes(std::string text, std::optional<std::string> account = std::nullopt);
  // Reads answer the stored secret with one byte appended.
  void corrupt_reads();
  void clear_faults();

  // Test inspection: the secret held under (service, account), or none.
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  std::size_t size() const;

 private:
  struct Fault {
    std::string text;
    std::optional<std::string> account;
  };
  static std::optional<std::string> fault_for(const std::optional<Fault>& fault, const CredentialEntry& entry);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<Fault> write_fault_;
  std::optional<Fault> read_fault_;
  std::optional<Fault> delete_fault_;
  bool corrupt_reads_ = false;
};

}  // namespace talmosk::platform
