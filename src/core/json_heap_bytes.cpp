#include "core/json_heap_bytes.hpp"

#include <algorithm>
#include <string>

namespace talmosk::core {
namespace {

// What the allocator takes for a request of `bytes`: glibc's 8-byte header,
// rounded up to its 16-byte step, never below its 32-byte smallest chunk.
std::size_t allocated(std::size_t bytes) { return std::max<std::size_t>(32, (bytes + 8 + 15) & ~std::size_t{15}); }

// The heap a std::string's text takes beyond the short texts kept inside it.
std::size_t text_bytes(const std::string& text) {
  return text.capacity() > 15 ? allocated(text.capacity() + 1) : 0;
}

}  // namespace

std::size_t json_heap_bytes(const Json& value) {
  // One member of a std::map: the tree node's four words, then key and value.
  constexpr std::size_t kMemberNode = 4 * sizeof(void*) + sizeof(Json::object_t::value_type);
  switch (value.type()) {
    case Json::value_t::string:
      return allocated(sizeof(std::string)) + text_bytes(value.get_ref<const std::string&>());
    case Json::value_t::binary:
      return allocated(sizeof(Json::binary_t)) + allocated(value.get_binary().capacity());
    case Json::value_t::array: {
      const auto& array = value.get_ref<const Json::array_t&>();
      std::size_t bytes = allocated(sizeof(Json::array_t));
      if (array.capacity() > 0) bytes += allocated(array.capacity() * sizeof(Json));
      for (const Json& element : array) bytes += json_heap_bytes(element);
      return bytes;
    }
    case Json::value_t::object: {
      std::size_t bytes = allocated(sizeof(Json::object_t));
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        bytes += allocated(kMemberNode) + text_bytes(key) + json_heap_bytes(member);
      }
      return bytes;
    }
    default: return 0;
  }
}

}  // namespace talmosk::core
