/*
 * Checks the unwrapping of IPC reply envelopes flagged by ok or by success.
 */
#include "provider/wire/envelopes.hpp"

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace envelopes_test {

using core::Json;

TEST(Envelopes, OkFlagDecidesBetweenTheReplyAndItsReason) {
  const Json whole = Json::parse(R"({"ok":true,"value":3})");
  // A true flag returns the whole reply unchanged, not just its value field.
  EXPECT_EQ(unwrap_ok_envelope(whole).value(), whole);

  struct Case {
    const char* reply;
    const char* error;
  };
  // On false the trimmed error is used, then the trimmed detail if error is blank, then "Request
  // failed.". A non-boolean flag or a non-object reply counts as a missing flag.
  const Case cases[] = {
      {R"({"ok":false})", "Request failed."},
      {R"({"ok":false,"error":"  ","detail":"  disk full \n"})", "disk full"},
      {R"({"ok":false,"error":" no such project ","detail":"x"})", "no such project"},
      {R"({"ok":"true"})", "Invalid ok IPC envelope: ok flag missing."},
      {R"([1,2])", "Invalid ok IPC envelope: ok flag missing."},
  };
  for (const Case& c : cases) {
    const auto answer = unwrap_ok_envelope(Json::parse(c.reply));
    ASSERT_FALSE(answer.has_value()) << c.reply;
    EXPECT_EQ(answer.error(), c.error) << c.reply;
  }
}

TEST(Envelopes, SuccessFlagUsesItsOwnMissingText) {
  EXPECT_EQ(unwrap_success_envelope(Json::parse(R"({"success":false,"error":" gone "})")).error(), "gone");
  // Only the success key is read, so an ok flag alone still counts as missing.
  EXPECT_EQ(unwrap_success_envelope(Json::parse(R"({"ok":true})")).error(),
            "Invalid studio IPC envelope: success flag missing.");
  EXPECT_TRUE(unwrap_success_envelope(Json::parse(R"({"success":true})")).has_value());
}

}  // namespace envelopes_test
}  // namespace talmosk::provider
