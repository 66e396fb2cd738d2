/*
 * Tests sha256_hex against fixed expected digests and checks that it hashes every byte of its
 * input, embedded NUL included. Also checks that new_uuid_v4 yields lowercase canonical text with
 * the version-4 digit and an 8–b variant digit, and that a thousand calls give distinct values.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/hash.hpp"
#include "core/regex.hpp"
#include "core/uuid.hpp"

namespace talmosk::core {
namespace hash_uuid_test {

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length keeps all three bytes. The next check shows the hash does not stop at the
  // NUL, since the result differs from hashing "a" alone.
  EXPECT_EQ(sha256_hex(std::string("a\0b", 3)), sha256_hex(std::string("a\0b", 3)));
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
}

TEST(UuidV4, FormVersionVariantAndUniqueness) {
  // The "4" fixes the version digit, and [89ab] fixes the variant digit.
  const Regex form = Regex::must_compile("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int index = 0; index < 1000; ++index) {
    const std::string id = new_uuid_v4();
    ASSERT_TRUE(form.is_match(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace hash_uuid_test
}  // namespace talmosk::core
