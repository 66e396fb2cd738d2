/*
 * Builds hyphenated ids from the first 32 characters of a SHA-256 hex digest, cut into 8-4-4-4-12
 * groups, and checks text against that shape.
 */
#include "core/derived_ids.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/hash.hpp"

namespace talmosk::core {

std::string id_from_seed(std::string_view seed) {
  const std::string digest = core::sha256_hex(seed);
  constexpr std::array<std::size_t, 5> kGroupLengths = {8, 4, 4, 4, 12};
  std::string id;
  std::size_t offset = 0;
  // The offsets run 0, 8, 12, 16 and 20, and a hyphen goes before every group except the first.
  for (const std::size_t length : kGroupLengths) {
    if (!id.empty()) id.push_back('-');
    id.append(digest, offset, length);
    offset += length;
  }
  return id;
}

bool is_proposal_id_form(std::string_view id) {
  // Only length and alphabet are checked, so hyphens may stand anywhere and in any number.
  return id.size() == 36 && std::all_of(id.begin(), id.end(), [](char c) {
           return c == '-' || std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

}  // namespace talmosk::core
