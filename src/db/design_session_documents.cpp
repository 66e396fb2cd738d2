/*
 * Stores design session documents as deduplicated pieces. split_design_session_document writes the
 * JSON as compact text from the inside out, replacing a large string, array or object with
 * {"$doc": sha256} and a long array with {"$docs": [hashes]}, and gathers the cut-out texts as
 * parts. store_design_session_parts saves those parts per session; they must be present before
 * resolve_design_session_references can rebuild a value from them.
 * delete_unreferenced_design_session_parts walks the session's format-1 states and checkpoints and
 * removes the parts none of them reach.
 */
#include "db/design_session_documents.hpp"

#include <map>
#include <string>
#include <utility>

#include "core/hash.hpp"
#include "core/json_text.hpp"
#include "core/unicode.hpp"

namespace talmosk::db {
namespace {

using core::Json;

// A stored object whose only member has one of these names is read as a reference, so user data of
// that shape has to be wrapped when written.
constexpr std::string_view kPartKey = "$doc";
constexpr std::string_view kChunksKey = "$docs";

// Parts are keyed by content hash within a session, so storing an existing part again does
// nothing.
constexpr std::string_view kInsertPartSql =
    "INSERT INTO design_session_documents (session_id, hash, body) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(session_id, hash) DO NOTHING";
constexpr std::string_view kSelectPartSql =
    "SELECT body FROM design_session_documents WHERE session_id = ?1 AND hash = ?2";

// An object that reads as a reference: one member, named like one.
bool looks_like_reference(const Json& value) {
  if (!value.is_object() || value.size() != 1) return false;
  const std::string& key = value.begin().key();
  return key == kPartKey || key == kChunksKey;
}

// Valid UTF-8 keys are escaped directly; other keys go through the general Json serializer
// instead.
void append_key(const std::string& key, std::string& out) {
  if (core::is_valid_utf8(key)) {
    core::append_valid_json_string(key, out);
  } else {
    core::append_compact_json(Json(key), out);
  }
}

class DocumentSplitter {
 public:
  SplitDocument finish(std::string text) { return SplitDocument{std::move(text), std::move(parts_)}; }

  // Appends the stored text of `value`: its compact text with its large
  // inner parts replaced, or itself replaced when `may_refer` and it is large.
  void write(const Json& value, std::string& out, bool may_refer) {
    // start marks where this value's text begins, so it can be cut out and replaced. item_ends
    // records, for an array, the offset just after each item, where its ',' or ']' sits.
    const std::size_t start = out.size();
    std::vector<std::size_t> item_ends;
    if (value.is_object()) {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_key(it.key(), out);
        out.push_back(':');
        // Nested values may become references. Only the top-level call passes false, so a document
        // is never replaced whole.
        write(it.value(), out, true);
      }
      out.push_back('}');
    } else if (value.is_array()) {
      out.push_back('[');
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out.push_back(',');
        write(value[i], out, true);
        item_ends.push_back(out.size());
      }
      out.push_back(']');
    } else {
      core::append_compact_json(value, out);
    }
    if (!may_refer || !(value.is_string() || value.is_array() || value.is_object())) return;
    const bool own_lookalike = looks_like_reference(value);
    // The size tested is the text left after inner parts were already replaced, so an outer value
    // becomes a part only if it is still large. A small reference lookalike is wrapped anyway:
    // reading resolves a part's members but not its own top level, so the object comes back as
    // data.
    if (out.size() - start < kDocumentPartBytes && !own_lookalike) return;
    // Arrays with more than kArrayChunkItems items are stored as runs of items rather than as one
    // part.
    if (value.is_array() && value.size() > kArrayChunkItems) {
      replace_with_chunks(out, start, item_ends);
      return;
    }
    std::string hash = keep(out.substr(start));
    out.resize(start);
    out.append("{\"").append(kPartKey).append("\":\"").append(hash).append("\"}");
  }

 private:
  // The array written from `start` (items ending at `item_ends`, each
  // followed by ',' or ']') as the references of its runs of items.
  void replace_with_chunks(std::string& out, std::size_t start, const std::vector<std::size_t>& item_ends) {
    std::vector<std::string> hashes;
    // Each run copies from just after the previous run's ',' up to its last item's end, then wraps
    // the text in brackets. With N = kArrayChunkItems, 2N+1 items give three parts of N, N and 1
    // items, listed in order.
    std::size_t from = start + 1;  // after '['
    for (std::size_t first = 0; first < item_ends.size(); first += kArrayChunkItems) {
      const std::size_t last = std::min(first + kArrayChunkItems, item_ends.size()) - 1;
      std::string body = "[";
      body.append(out, from, item_ends[last] - from);
      body.push_back(']');
      hashes.push_back(keep(std::move(body)));
      from = item_ends[last] + 1;  // past the ',' that follows
    }
    out.resize(start);
    out.append("{\"").append(kChunksKey).append("\":[");
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      if (i > 0) out.push_back(',');
      out.append("\"").append(hashes[i]).append("\"");
    }
    out.append("]}");
  }

  // Equal text gives the same hash, so a repeated subtree is recorded once in parts_ while every
  // occurrence refers to it. seen_ maps each hash to its index in parts_.
  std::string keep(std::string body) {
    std::string hash = core::sha256_hex(body);
    if (seen_.emplace(hash, parts_.size()).second) parts_.push_back(DocumentPart{hash, std::move(body)});
    return hash;
  }

  std::vector<DocumentPart> parts_;
  std::map<std::string, std::size_t> seen_;
};

class PartReader {
 public:
  // The reader holds references, so the connection and the session id text must outlive it.
  PartReader(Connection& connection, std::string_view session_id) : connection_(connection), session_id_(session_id) {}

  Result<Json> read(const std::string& hash) {
    auto statement = connection_.prepare_cached(kSelectPartSql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(session_id_, hash); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    if (!*stepped) return core::fail("design session document part missing: " + hash);
    auto body = statement->text(0);
    if (!body) return core::fail(body.error());
    auto parsed = core::parse_json(*body);
    if (!parsed) return core::fail("Invalid design session document part: " + parsed.error());
    return std::move(*parsed);
  }

 private:
  Connection& connection_;
  std::string_view session_id_;
};

// The hash a reference names, or empty when the member is not a text.
std::string reference_hash(const Json& reference) {
  const Json& named = reference.begin().value();
  return named.is_string() ? named.get<std::string>() : std::string();
}

Result<void> resolve(PartReader& reader, Json& value, bool may_be_reference);

Result<void> resolve_members(PartReader& reader, Json& value) {
  if (value.is_object()) {
    for (auto& member : value.items()) {
      if (auto done = resolve(reader, member.value(), true); !done) return done;
    }
  } else if (value.is_array()) {
    for (Json& item : value) {
      if (auto done = resolve(reader, item, true); !done) return done;
    }
  }
  return {};
}

Result<void> resolve(PartReader& reader, Json& value, bool may_be_reference) {
  // A loaded part's members are resolved but its own top level is not, matching how the splitter
  // wraps lookalike objects.
  if (!may_be_reference || !looks_like_reference(value)) return resolve_members(reader, value);
  if (value.begin().key() == kPartKey) {
    auto part = reader.read(reference_hash(value));
    if (!part) return core::fail(part.error());
    if (auto done = resolve_members(reader, *part); !done) return done;
    value = std::move(*part);
    return {};
  }
  // Chunks are read in list order and their items concatenated, which rebuilds the original array.
  Json items = Json::array();
  const Json& hashes = value.begin().value();
  if (!hashes.is_array()) return core::fail("design session document part missing: " + hashes.dump());
  for (const Json& hash : hashes) {
    // A hash that is not text is looked up by its JSON text, so the failure names it.
    auto chunk = reader.read(hash.is_string() ? hash.get<std::string>() : hash.dump());
    if (!chunk) return core::fail(chunk.error());
    if (auto done = resolve_members(reader, *chunk); !done) return done;
    for (Json& item : *chunk) items.push_back(std::move(item));
  }
  value = std::move(items);
  return {};
}

// Adds every hash `value` refers to, and those its parts refer to.
Result<void> collect(PartReader& reader, const Json& value, bool may_be_reference, std::set<std::string>& hashes) {
  // Unlike resolve, this skips malformed $docs entries rather than failing.
  if (may_be_reference && looks_like_reference(value)) {
    std::vector<std::string> named;
    if (value.begin().key() == kPartKey) {
      named.push_back(reference_hash(value));
    } else if (value.begin().value().is_array()) {
      for (const Json& hash : value.begin().value()) {
        if (hash.is_string()) named.push_back(hash.get<std::string>());
      }
    }
    for (const std::string& hash : named) {
      // A hash already collected is not read again, so a part shared by many states costs one
      // read.
      if (!hashes.insert(hash).second) continue;
      auto part = reader.read(hash);
      if (!part) return core::fail(part.error());
      // Any unreadable reachable part aborts the sweep, so nothing is deleted in that case.
      if (auto done = collect(reader, *part, false, hashes); !done) return done;
    }
    return {};
  }
  if (value.is_object() || value.is_array()) {
    for (const Json& member : value) {
      if (auto done = collect(reader, member, true, hashes); !done) return done;
    }
  }
  return {};
}

// The texts of the session's rows that refer to parts.
Result<std::vector<std::string>> referring_texts(Connection& connection, std::string_view session_id) {
  std::vector<std::string> texts;
  // Only rows with state_format 1 are scanned, so rows in any other format keep no parts alive.
  for (std::string_view sql :
       {"SELECT state_json FROM design_sessions WHERE id = ?1 AND state_format = 1",
        "SELECT state_json FROM design_session_checkpoints WHERE session_id = ?1 AND state_format = 1"}) {
    auto statement = connection.prepare_cached(sql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, session_id); !bound) return core::fail(bound.error());
    while (true) {
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      if (!*stepped) break;
      auto text = statement->text(0);
      if (!text) return core::fail(text.error());
      texts.push_back(std::move(*text));
    }
  }
  return texts;
}

}  // namespace

SplitDocument split_design_session_document(const Json& document) {
  DocumentSplitter splitter;
  std::string text;
  // Passing false keeps the root inline, which the sweep assumes when it scans each state with
  // may_be_reference false.
  splitter.write(document, text, false);
  return splitter.finish(std::move(text));
}

Result<void> store_design_session_parts(Connection& connection, std::string_view session_id,
                                        const std::vector<DocumentPart>& parts) {
  for (const DocumentPart& part : parts) {
    // One insert per part; a part already stored for this session is skipped by ON CONFLICT.
    auto statement = connection.prepare_cached(kInsertPartSql);
    if (!statement) return core::fail(statement.error());
    auto bound = statement->bind_all(session_id, part.hash, BorrowedText{part.body});
    if (!bound) return core::fail(bound.error());
    if (auto executed = statement->execute(); !executed) return core::fail(executed.error());
  }
  return {};
}

Result<void> resolve_design_session_references(Connection& connection, std::string_view session_id, Json& value,
                                               bool value_may_be_reference) {
  PartReader reader(connection, session_id);
  return resolve(reader, value, value_may_be_reference);
}

Result<std::int64_t> delete_unreferenced_design_session_parts(Connection& connection, std::string_view session_id) {
  auto texts = referring_texts(connection, session_id);
  if (!texts) return core::fail(texts.error());
  PartReader reader(connection, session_id);
  std::set<std::string> kept;
  for (const std::string& text : *texts) {
    auto document = core::parse_json(text);
    if (!document) return core::fail("Invalid design session state_json: " + document.error());
    // A stored state that fails to parse stops the sweep before any delete.
    if (auto done = collect(reader, *document, false, kept); !done) return core::fail(done.error());
  }
  // The kept hashes travel as one JSON array text that SQLite's json_each expands, so the
  // statement text does not grow with their number. An empty set deletes every part of the
  // session.
  Json kept_list = Json::array();
  for (const std::string& hash : kept) kept_list.push_back(hash);
  return connection.execute(
      "DELETE FROM design_session_documents WHERE session_id = ?1 AND hash NOT IN (SELECT value FROM json_each(?2))",
      session_id, kept_list.dump());
}

}  // namespace talmosk::db
