// The developer run-trace corpus export: the run traces the host hands over
// (its recent traces of one project), narrowed by the caller's filters and
// written as one JSON-lines file into the studio's data folder,
// `<local data>/TalMoskStudio/dev-trace-corpus/`.
//
// Params: `traces` (array of run-trace objects) and `filters` (object; null
// counts as empty). A filter names a trace key (`status`, `task`,
// `chapterId`, `providerId`, `modelId`) and holds a text or a list of texts;
// a trace passes when its value equals one of them exactly. Any other filter
// key, or a value of another type, is refused with a clear error.
//
// Each line is one trace, compact, with every provider key field and runtime
// secret removed at any depth (platform::strip_settings_secrets applied to
// every object). The file is named "corpus-<Unix ms>-<random>.jsonl" (no
// part of it comes from the traces) and written whole before it appears.
// When no trace passes, nothing is written.
//
// Answer: {"ok": true, "schema": "tal-mosk.dev-trace-corpus.v1",
// "received", "exported", "path" (the file, or null)}.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::telemetry {

inline constexpr std::string_view kDevTraceCorpusSchema = "tal-mosk.dev-trace-corpus.v1";

core::Result<core::Json> export_dev_trace_corpus(const core::Json& payload);

}  // namespace talmosk::telemetry
