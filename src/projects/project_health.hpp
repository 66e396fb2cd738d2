// Project health: a quick look at a project folder that tells the page
// whether a project is there (project.json), whether the folder takes writes,
// and whether an AI provider can be called (the fake provider is on, or a
// provider key slot holds a usable credential).
//
// The check writes nothing the user can see, keeps no state, holds no lock
// and never fails: every failure inside it is a false flag. It reads
// settings.json from disk (never the read cache) and the credential store at
// most once per key slot; no secret it reads is kept, logged or answered.
// Safe to call from any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace talmosk::projects {

// The health flags: {"readable", "writable", "providerReady", and one
// "<slot>Ready" per provider key slot ("openaiReady", "geminiReady")}.
//  - readable: <project>/project.json is a regular file (links followed).
//  - writable: the project folder accepts a new file, tested by creating an
//    unnamed temporary file in it that never appears in the folder.
//  - <slot>Ready: the slot has a credential in settings.json; when its secret
//    ref is a non-empty text, the credential store must answer that ref,
//    else the plaintext key must be a non-empty text.
//  - providerReady: the fake provider is on (provider::is_fake_provider_enabled:
//    useFakeProvider true in settings.json, else TAL_MOSK_FAKE_PROVIDER
//    exactly "1"), or any slot is ready.
// An unreadable or invalid settings.json, or a project path the path guard
// refuses (not absolute), counts as settings without members.
core::Json read_project_health(std::string_view project_path);

}  // namespace talmosk::projects
