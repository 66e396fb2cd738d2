// The back-end worker's chat methods: memo and transcript files, the
// assistant's action tools, the listing of output files, and the proposal
// blocks of a raw reply.
//
// The three catalogue methods are in chat/catalogues.hpp.
//
// Files go under "chat-output/<threadId>/" of the project as Markdown. The
// worker checks again what the host checked (thread id and file name as safe
// segments, never "." or ".."), makes a safe file name of a title, and
// writes only through the project path guard with an atomic write. Each
// method answers {"ok": true, ...}; the proposal tools answer
// {"ok": false, "message": "<tool> is not available yet."} until their
// proposal operations exist. Runs in the worker process.
#pragma once

#include <string>
#include <string_view>

#include "backend_worker/worker_server.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::chat::worker {

// The file name a title gives: ASCII letters and digits kept (lower-cased),
// every other run of characters one "-", at most 80 bytes, no leading or
// trailing "-"; "transcript" when nothing is left. Always ends in ".md".
std::string transcript_file_name(std::string_view title);

// The Markdown of a transcript: "# <title>" and one section per message.
std::string render_transcript_markdown(std::string_view title, const core::Json& messages);

core::Result<core::Json> chat_save_memo(backend_worker::MethodCall& call, const core::Json& payload);
core::Result<core::Json> chat_export_transcript(backend_worker::MethodCall& call, const core::Json& payload);
core::Result<core::Json> chat_execute_action_tool(backend_worker::MethodCall& call, const core::Json& payload);
core::Result<core::Json> chat_list_output_files(backend_worker::MethodCall& call, const core::Json& payload);
core::Result<core::Json> chat_parse_proposals_from_text(backend_worker::MethodCall& call, const core::Json& payload);

// Adds the chat methods to the worker's table.
void register_worker_methods();

}  // namespace talmosk::chat::worker
