/*
 * Builds the header value by joining a fixed table of directives with "; ", each as its name, a
 * space and its sources, and adds the caller's script hashes after the script-src sources.
 */
#include "shell/server/content_security_policy.hpp"

#include <array>

namespace talmosk::shell {
namespace {

struct Directive {
  std::string_view name;
  std::string_view sources;
};

// The table's order is the order in the header, and the array's size must equal the entry count,
// since any extra element would be a value-initialized directive with an empty name and sources.
constexpr std::array<Directive, 9> kDirectives{{
    {"default-src", "'self'"},
    {"connect-src",
     "'self' http://localhost:* http://127.0.0.1:* https://api.openai.com https://generativelanguage.googleapis.com"},
    {"img-src", "'self' data:"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"script-src", "'self'"},
    {"font-src", "'self' data:"},
    {"object-src", "'none'"},
    {"base-uri", "'none'"},
    {"frame-src", "'none'"},
}};

}  // namespace

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string policy;
  for (const Directive& directive : kDirectives) {
    // The separator goes only between directives, so the value never starts with "; ".
    if (!policy.empty()) policy += "; ";
    policy.append(directive.name).append(" ").append(directive.sources);
    // Only script-src takes hashes: with {"'sha256-a'"} it reads "script-src 'self' 'sha256-a'".
    if (directive.name != "script-src") continue;
    for (std::string_view hash : script_hashes) policy.append(" ").append(hash);
  }
  return policy;
}

}  // namespace talmosk::shell
