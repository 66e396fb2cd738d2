/*
 * Holds credentials in a map keyed by (service, account) and lets tests arm one fault per
 * operation kind, plus read corruption. Each operation takes the one mutex, checks its fault and
 * only then touches the map, so a faulted call leaves the entries as they were. peek and size read
 * the map directly and ignore every fault.
 */
#include "platform/memory_credential_store.hpp"

namespace talmosk::platform {

std::optional<std::string> MemoryCredentialStore::fault_for(const std::optional<Fault>& fault,
                                                            const CredentialEntry& entry) {
  // A fault without an account matches every entry. One with an account matches only that account
  // and never compares the service.
  if (!fault || (fault->account && *fault->account != entry.account)) return std::nullopt;
  return fault->text;
}

core::Result<void> MemoryCredentialStore::write_secret(const CredentialEntry& entry, std::string_view secret) {
  std::lock_guard lock(mutex_);
  // A refused write leaves any earlier secret in place. A passing write overwrites an existing
  // entry under the same pair.
  if (auto fault = fault_for(write_fault_, entry)) return core::fail(*fault);
  entries_[{entry.service, entry.account}] = std::string(secret);
  return {};
}

core::Result<std::string> MemoryCredentialStore::read_secret(const CredentialEntry& entry) {
  std::lock_guard lock(mutex_);
  if (auto fault = fault_for(read_fault_, entry)) return core::fail(*fault);
  const auto found = entries_.find({entry.service, entry.account});
  if (found == entries_.end()) return core::fail(std::string(kNoEntry));
  // With corruption on, a stored "abc" reads back as "abcx", so a verified save's byte comparison
  // fails.
  return corrupt_reads_ ? found->second + "x" : found->second;
}

core::Result<void> MemoryCredentialStore::delete_secret(const CredentialEntry& entry) {
  std::lock_guard lock(mutex_);
  if (auto fault = fault_for(delete_fault_, entry)) return core::fail(*fault);
  // erase returns the number removed, and zero means the entry was missing.
  if (entries_.erase({entry.service, entry.account}) == 0) return core::fail(std::string(kNoEntry));
  return {};
}

void MemoryCredentialStore::fail_writes(std::string text, std::optional<std::string> account) {
  std::lock_guard lock(mutex_);
  // Arming a fault replaces any earlier fault of the same kind.
  write_fault_ = Fault{std::move(text), std::move(account)};
}

void MemoryCredentialStore::fail_reads(std::string text, std::optional<std::string> account) {
  std::lock_guard lock(mutex_);
  read_fault_ = Fault{std::move(text), std::move(account)};
}

void MemoryCredentialStore::fail_deletes(std::string text, std::optional<std::string> account) {
  std::lock_guard lock(mutex_);
  delete_fault_ = Fault{std::move(text), std::move(account)};
}

void MemoryCredentialStore::corrupt_reads() {
  std::lock_guard lock(mutex_);
  corrupt_reads_ = true;
}

void MemoryCredentialStore::clear_faults() {
  std::lock_guard lock(mutex_);
  write_fault_.reset();
  read_fault_.reset();
  delete_fault_.reset();
  // Stored entries are kept; only the faults and corruption are reset.
  corrupt_reads_ = false;
}

std::optional<std::string> MemoryCredentialStore::peek(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  // peek bypasses faults and corruption, so a test sees what was actually stored.
  const auto found = entries_.find({std::string(service), std::string(account)});
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace talmosk::platform
