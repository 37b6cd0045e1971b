/*
 * Pins where ExitText switches from decimal to hex: 65535 is the last decimal code, and a negative
 * int prints as its unsigned bits.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ExitText, DecimalBelow65536HexFromThereOn) {
  EXPECT_EQ(ExitText({true, 1, ""}), "exit status 1");
  EXPECT_EQ(ExitText({true, 65535, ""}), "exit status 65535");
  EXPECT_EQ(ExitText({true, 65536, ""}), "exit status 0x10000");
  EXPECT_EQ(ExitText({true, static_cast<int>(0xC0000005u), ""}), "exit status 0xc0000005");
}

}  // namespace
}  // namespace platform
