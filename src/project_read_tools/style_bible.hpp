// Style Bible normalisation: the stored Style Bible put into one fixed shape
// before any read tool sees it, so every tool can rely on the twelve keys of
// the default template being present with the right JSON type. Pure; safe
// from any thread.
#pragma once

#include "core/json.hpp"

namespace talmosk::project_read_tools {

// An object with exactly the template's keys: text keys keep a stored string
// unchanged (else ""), rule lists keep their string items unchanged (else []),
// gold samples keep their object items as {label, text}; a key the stored
// object lacks (or a stored value that is not an object) takes the
// template's default. Other stored keys are dropped. Never fails.
core::Json normalize_style_bible(const core::Json& stored);

// {label, text}: the label when it holds a non-blank character (untrimmed),
// else "sample"; the text when it is a string, else "".
core::Json normalize_gold_sample(const core::Json& item);

}  // namespace talmosk::project_read_tools
