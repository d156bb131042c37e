#include <gtest/gtest.h>

#include "verification/hand_off.h"

namespace vemo {
namespace {

TEST(ContainsDoubleQuote, FindsAQuoteAnywhere) {
  EXPECT_FALSE(ContainsDoubleQuote(L"C:\\Vemo"));
  EXPECT_FALSE(ContainsDoubleQuote(L""));
  EXPECT_FALSE(ContainsDoubleQuote(L"C:\\a'b\\c"));
  EXPECT_TRUE(ContainsDoubleQuote(L"\""));
  EXPECT_TRUE(ContainsDoubleQuote(L"\"C:\\Vemo"));
  EXPECT_TRUE(ContainsDoubleQuote(L"C:\\Ve\"mo"));
  EXPECT_TRUE(ContainsDoubleQuote(L"C:\\Vemo\""));
}

}  // namespace
}  // namespace vemo
