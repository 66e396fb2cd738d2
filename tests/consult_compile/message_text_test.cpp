#include <gtest/gtest.h>

#include "consult_compile/message_text.hpp"

namespace talmosk::consult_compile {
namespace {

TEST(StripConsultMessage, Placeholder) { EXPECT_EQ(strip_consult_message("Consult: x\nHello"), "Hello"); }

}  // namespace
}  // namespace talmosk::consult_compile
