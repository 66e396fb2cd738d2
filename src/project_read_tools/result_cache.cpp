/*
 * Caches manifest read-tool sections in one process-wide least-recently-used store. The key
 * combines the project, that project's read-scope revision and a digest of the call and the batch
 * input. execute_cached_manifest_read_tool is the entry: a nameless tool, or one whose row says it
 * is not cached, runs directly. Otherwise a hit is answered as cached, and a miss runs the tool
 * and stores its section. A read-scope bump removes the project's entries, and a new revision also
 * changes the key.
 */
#include "project_read_tools/result_cache.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/hash.hpp"
#include "core/unicode.hpp"
#include "project_read_tools/manifest_tools.hpp"
#include "project_read_tools/read_tool_tables.hpp"
#include "runtime/read_scope_revision.hpp"

namespace talmosk::project_read_tools {
namespace {

constexpr std::size_t kMaxEntries = 4096;
// Both limits hold after every store. The byte total is the estimate from section_bytes, not
// measured memory.
constexpr std::size_t kMaxBytes = 64u * 1024u * 1024u;

// Estimate: the struct size plus its string bytes, each discovered id's bytes plus one string
// header, and a flat 64 bytes per retrieval discovery.
std::size_t section_bytes(const ContextManifestSection& section) {
  std::size_t bytes = sizeof(ContextManifestSection) + section.text.size() + section.heading.size() +
                      section.tool.size() + section.section_name.size();
  for (const auto* list : {&section.discovered_chapter_ids, &section.discovered_entry_ids}) {
    if (!*list) continue;
    for (const std::string& id : **list) bytes += id.size() + sizeof(std::string);
  }
  if (section.retrieval_discoveries) bytes += section.retrieval_discoveries->size() * 64;
  return bytes;
}

// Least recently used first out. Entries of one project share the key
// prefix "<project key> NUL", which a bump removes.
class SectionCache {
 public:
  SectionCache() {
    // Registered once, when section_cache first builds the instance; each bump passes a project
    // key, and that project's entries are removed.
    runtime::add_read_scope_bump_listener([this](const std::string& project_key) { drop_project(project_key); });
  }

  std::optional<ContextManifestSection> lookup(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    // A hit moves to the front as the most recent entry. The section is copied out while the lock
    // is held.
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->section;
  }

  void store(const std::string& key, const ContextManifestSection& section) {
    // The copy and the size estimate are made before locking; the key's length counts toward the
    // entry's bytes.
    Entry entry{key, section, section_bytes(section) + key.size()};
    std::lock_guard lock(mutex_);
    // Replacing a key first subtracts its old bytes, so bytes_ stays the sum over the entries
    // present.
    if (const auto found = index_.find(key); found != index_.end()) erase(found->second);
    bytes_ += entry.bytes;
    entries_.push_front(std::move(entry));
    index_.emplace(key, entries_.begin());
    while (!entries_.empty() && (entries_.size() > kMaxEntries || bytes_ > kMaxBytes)) erase(std::prev(entries_.end()));
  }

  void drop_project(const std::string& project_key) {
    // The NUL ends the prefix, so dropping project "a" leaves the entries of project "ab".
    const std::string prefix = project_key + '\0';
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // The next position is taken before erasing, because list erase invalidates only the erased
      // node.
      const auto next = std::next(it);
      if (it->key.starts_with(prefix)) erase(it);
      it = next;
    }
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::string key;
    ContextManifestSection section;
    std::size_t bytes = 0;
  };
  using Position = std::list<Entry>::iterator;

  // Keeps bytes_, the index and the list in step. The index is erased first because its key is
  // read from the node the list then destroys.
  void erase(Position position) {
    bytes_ -= position->bytes;
    index_.erase(position->key);
    entries_.erase(position);
  }

  std::mutex mutex_;
  std::list<Entry> entries_;
  std::unordered_map<std::string, Position> index_;
  std::size_t bytes_ = 0;
};

// Leaked on purpose: the bump listener holds it for the life of the process.
SectionCache& section_cache() {
  static SectionCache* cache = new SectionCache();
  return *cache;
}

// Sorting makes the digest ignore id order: ["b","a"] and ["a","b"] hash alike.
core::Json sorted_list(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return core::Json(std::move(items));
}

}  // namespace

bool is_cacheable_read_tool(std::string_view tool) {
  const std::string_view trimmed = core::trim_white_space(tool);
  if (trimmed.empty()) return false;
  // A tool name without a table row counts as cacheable; an empty or blank name never does.
  const ManifestToolRow* row = find_manifest_tool_row(trimmed);
  return !row || row->cached;
}

ReadToolCallKey build_read_tool_call_key(const core::Json& call, const ReadToolsBatchInput& input) {
  ReadToolCallKey key;
  key.tool = core::string_at(call, "tool").value_or("");
  const core::Json* args = core::find_key(call, "args");
  // A missing "args" is keyed as an empty object, and absent optional input members as empty
  // strings, so absent and empty values give the same key.
  key.args = args ? *args : core::Json::object();
  key.user_message = input.user_message;
  key.context_chapter_ids = input.context_chapter_ids;
  key.review_issue_ids = input.review_issue_ids;
  key.attach_run_id = input.attach_run_id.value_or("");
  key.outline_chapter_id = input.outline_chapter_id.value_or("");
  key.chapter_source_versions = input.chapter_source_versions;
  key.read_budget = input.read_budget;
  if (input.attachment) {
    ReadToolCallKey::Attachment attachment;
    attachment.kind = core::string_at(*input.attachment, "kind").value_or("");
    attachment.chapter_id = core::string_at(*input.attachment, "chapterId").value_or("");
    attachment.text = core::string_at(*input.attachment, "text");
    key.attachment = std::move(attachment);
  }
  return key;
}

std::string short_json_digest(const core::Json& value) {
  // The first 16 hex digits, or 64 bits, of the SHA-256 of the compact JSON.
  return core::sha256_hex(core::to_compact_json(value)).substr(0, 16);
}

std::string compute_read_tool_call_digest(const ReadToolCallKey& key) {
  core::Json attachment = nullptr;
  if (key.attachment) {
    const auto& text = key.attachment->text;
    // The attachment text is hashed rather than embedded; a missing text and an empty text both
    // give "". No attachment is keyed as null.
    attachment = core::Json{{"kind", key.attachment->kind},
                            {"chapterId", key.attachment->chapter_id},
                            {"textHash", text && !text->empty() ? short_json_digest(core::Json(*text)) : ""}};
  }
  const core::Json document{{"tool", key.tool},
                            {"args", key.args},
                            {"userMessage", key.user_message},
                            {"contextChapterIds", sorted_list(key.context_chapter_ids)},
                            {"reviewIssueIds", sorted_list(key.review_issue_ids)},
                            {"chapterSourceVersions", key.chapter_source_versions},
                            {"readBudget", key.read_budget},
                            {"attachRunId", key.attach_run_id},
                            {"outlineChapterId", key.outline_chapter_id},
                            {"attachment", std::move(attachment)}};
  return short_json_digest(document);
}

std::string read_tool_cache_key(std::string_view project_path, std::string_view call_digest) {
  std::string key = runtime::normalize_project_key(project_path);
  // A project path that normalises to empty text skips the revision lookup and uses revision 0.
  const std::uint64_t revision = key.empty() ? 0 : runtime::project_read_scope_revision(project_path);
  // Layout "<project>\0<revision>\0<digest>": for project "p" at revision 3 the key starts "p\0"
  // and then "3\0", and that leading "p\0" is the prefix drop_project matches.
  key += '\0';
  key += std::to_string(revision);
  key += '\0';
  key += call_digest;
  return key;
}

std::optional<ContextManifestSection> lookup_cached_read_tool_section(const std::string& cache_key) {
  return section_cache().lookup(cache_key);
}

void store_cached_read_tool_section(const std::string& cache_key, const ContextManifestSection& section) {
  section_cache().store(cache_key, section);
}

std::size_t cached_read_tool_section_count() { return section_cache().size(); }

std::optional<CachedManifestSection> execute_cached_manifest_read_tool(const core::Json& call,
                                                                       const ReadToolsBatchInput& input) {
  const std::string tool = core::string_at(call, "tool").value_or("");
  if (!is_cacheable_read_tool(tool)) {
    auto section = execute_manifest_read_tool(call, input);
    // A failing execution answers nothing and is never stored, so a later identical call runs the
    // tool again.
    if (!section) return std::nullopt;
    return CachedManifestSection{std::move(*section), false};
  }
  const std::string cache_key =
      read_tool_cache_key(input.project_path, compute_read_tool_call_digest(build_read_tool_call_key(call, input)));
  if (auto hit = lookup_cached_read_tool_section(cache_key)) return CachedManifestSection{std::move(*hit), true};
  auto section = execute_manifest_read_tool(call, input);
  if (!section) return std::nullopt;
  store_cached_read_tool_section(cache_key, *section);
  return CachedManifestSection{std::move(*section), false};
}

}  // namespace talmosk::project_read_tools
