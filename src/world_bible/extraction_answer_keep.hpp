// The extraction answers a chapter's run has paid for, kept in the project
// until the run has read them.
//
// A round's answer is kept before anything is made of it: a run killed while
// it reads the answer into rows leaves the answer behind, and the next run of
// the chapter reads it instead of asking the model again. Answers are kept
// per chapter in
// `.tal-mosk/world-extraction/<sha256 of the chapter id>.json` ({chapterId,
// answers: {<sha256 of the round's prompt preview without its runId>:
// <provider output>}}), so only a
// round whose prompt is the same to the byte (same chapter text, same names
// already in the World Bible, same model) reuses one. Once a run has read a
// round's answer into rows, or failed to, the chapter's kept answers are
// dropped: a failed answer is never replayed, and a run after a finished one
// asks anew. A staging file a killed keeper left (`*.tmp-write` in the
// folder) goes with the workspace load's staging sweep.
//
// Writes are atomic under the file's document lock; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::world_bible {

// The answer kept for `prompt` (a round's prompt preview) of the chapter of
// `pass_input` ({projectPath, chapterId, ...}); none when there is none, or
// when the kept file cannot be read.
std::optional<core::Json> find_kept_extraction_answer(const core::Json& pass_input, const core::Json& prompt);

// Keeps `answer` (the round's provider output) for `prompt`. Errors: a pass
// input without a project path or chapter id ("World extraction answer has no
// chapter to be kept for."), the read's or the write's text.
core::Result<void> keep_extraction_answer(const core::Json& pass_input, const core::Json& prompt,
                                          const core::Json& answer);

// Drops the answers kept for the chapter; a chapter without any is left as
// it is.
void drop_kept_extraction_answers(std::string_view project_path, std::string_view chapter_id);

}  // namespace talmosk::world_bible
