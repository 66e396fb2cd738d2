// Random (version 4) UUIDs from the operating system's CSPRNG via libcrypto.
#pragma once

#include <string>

#include "core/result.hpp"

namespace talmosk::core {

// A new version-4 UUID in its 36-character lower-case text form
// (xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx). Thread-safe. Aborts the process
// only if the CSPRNG cannot be seeded, since no id would then be safe to hand out.
std::string new_uuid_v4();

// The same id, or "secure random source unavailable" when the system cannot
// supply the random bytes: for callers that must answer an error rather than
// stop the process. Never a fixed id.
Result<std::string> try_new_uuid_v4();

// Fills `size` bytes with cryptographically secure random bytes (same failure rule).
void secure_random_bytes(unsigned char* out, std::size_t size);

}  // namespace talmosk::core
