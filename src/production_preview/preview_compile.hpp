// The compile of the three production prompts a preview shows: the
// translation prompt of one chapter segment, the revision prompt of a draft
// and the chapter-summary prompt, each with the checks run on it.
//
// Deterministic: the same request gives the same prompts, byte for byte, and
// the same promptHash (SHA-256 of the compact JSON {"systemPrompt",
// "userPrompt"}). Nothing is read or written: the request already carries the
// project's documents. Linear in the size of the request. Pure functions;
// safe from any thread. docs/production-preview.md gives the layout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::production_preview {

inline constexpr const char* kPreviewRequestNotObject = "Preview request must be a JSON object.";
inline constexpr const char* kSourceMissingCode = "H_PRMT_SOURCE_MISSING";

// A prompt section: "<title>:" and one "- <line>" per line; empty when there
// are no lines.
std::string titled_list(std::string_view title, const std::vector<std::string>& lines);

// SHA-256 (lower-case hex) of the compact JSON {"systemPrompt", "userPrompt"}
// of a compiled prompt: the prompt hash every compile reports.
std::string compiled_prompt_hash(const core::Json& prompt);

// {ok: true, prompt: {systemPrompt, userPrompt, debug}, harness: {issues,
// warnings, stats}, runContract: {promptVersion, harnessVersion,
// policyVersion, promptHash}}; {ok: false, error} for a request that is not
// an object.
core::Json compile_translate_preview(const core::Json& request);

// {ok: true, prompt, issues, warnings, runContract}: the draft's revision
// prompt; a blank draft is an issue, a blank source only a warning.
core::Json compile_revision_preview(const core::Json& request);

// {ok: true, prompt, harness, runContract}: the chapter-summary prompt over
// the source and translated texts.
core::Json compile_summary_preview(const core::Json& request);

}  // namespace talmosk::production_preview
