#include "project_host/files/derived_documents.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace talmosk::project_host {
namespace derived_documents_test {

using core::Json;

// A value is worked out once per document and version, never keeps its
// document alive, and goes once the document is gone; a newer version
// replaces the value of the older.
TEST(DerivedFromDocument, KeptPerDocumentAndVersionWithoutKeepingTheDocument) {
  DerivedFromDocument<std::size_t> sizes(4);
  int made = 0;
  const auto size_of = [&made](const Json& document) {
    ++made;
    return document.size();
  };
  auto index = std::make_shared<const Json>(Json::array({1, 2, 3}));
  const std::weak_ptr<const Json> watched = index;
  const auto first = sizes.get(index, size_of);
  EXPECT_EQ(*first, 3U);
  EXPECT_EQ(sizes.get(index, size_of), first);
  EXPECT_EQ(made, 1);

  const auto versioned = sizes.get(index, size_of, 7);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(sizes.get(index, size_of, 7), versioned);
  EXPECT_EQ(sizes.size(), 1U);  // the value of version 0 was replaced
  sizes.get(index, size_of);
  EXPECT_EQ(made, 3);

  index.reset();
  EXPECT_TRUE(watched.expired());
  auto other = std::make_shared<const Json>(Json::array({1}));
  EXPECT_EQ(*sizes.get(other, size_of), 1U);
  EXPECT_EQ(sizes.size(), 1U);  // the gone document's value went with it
}

}  // namespace derived_documents_test
}  // namespace talmosk::project_host
