// Small builders of World Bible pass requests shared by the pass tests.
#pragma once

#include <string>

#include "core/json.hpp"
#include "world_pass/locale.hpp"

namespace talmosk::world_pass::pass_requests {

// A request whose locale is given by `worldLocale`.
inline core::Json locale_request(const char* from, const char* to) {
  return {{"worldLocale", {{"languageFrom", from}, {"languageTo", to}}}};
}

// The English to Burmese request.
inline const core::Json& burmese_request() {
  static const core::Json request = locale_request("English", "Burmese");
  return request;
}

inline WorldLocale locale_of(const char* from, const char* to) { return resolve_world_locale(locale_request(from, to)); }

// The body of a chat completion whose one choice answers `text`.
inline core::Json chat_reply(const std::string& text) {
  return {{"choices",
           {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}}};
}

// `base` with the members of `extra` set on it.
inline core::Json with(core::Json base, const core::Json& extra) {
  for (const auto& [key, value] : extra.items()) base[key] = value;
  return base;
}

}  // namespace talmosk::world_pass::pass_requests
