// Writing one entry into a World Bible document in memory, with its change
// record.
//
// An entry whose source identity names a stored entry under another id is
// absorbed into that entry (its id, version and first appearance kept, the
// alias, constraint and chapter lists united); otherwise it replaces the
// stored elements of its id or is added. Either way the written entry moves to
// the end of `entries`, its version is the stored one plus one, and one
// change record (fresh UUID, status "pending") is appended both to the
// document's `changeRecords` and to the entry's own. The record's `before`
// and `after` hold the entry's fields without its `changeRecords`, so a
// record's size does not grow with the entry's history.
//
// A pure function of its arguments apart from the record's random id; the
// caller reads and saves the file and serialises writers of one file. Any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::world_bible {

struct WorldEntryMerge {
  std::string change_record_id;
  core::Json bible;  // the updated document
};

// `bible` with `entry` merged in (the document is taken by value: pass it
// moved when the caller no longer needs it); a value that is not an object
// counts as an empty document. Error: "World entry id is
// required." when, after absorbing, the entry has no string `id`.
core::Result<WorldEntryMerge> merge_world_entry_into_bible(core::Json bible, core::Json entry,
                                                           std::string_view reason, std::string_view changed_at);

}  // namespace talmosk::world_bible
