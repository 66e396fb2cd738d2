// One message of a provider-neutral conversation: a role ("system", "user",
// "assistant", "tool", ...) and its text. Requests carry their conversation
// as an ordered list of these; the wire codecs of each dialect read them as
// they stand, matching roles byte for byte. A plain value.
#pragma once

#include <string>

namespace talmosk::provider {

struct ProviderMessage {
  std::string role;
  std::string content;

  bool operator==(const ProviderMessage&) const = default;
};

}  // namespace talmosk::provider
