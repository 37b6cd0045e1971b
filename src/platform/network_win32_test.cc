#include <gtest/gtest.h>
#include <windows.h>

#include <regex>

#include "platform/network.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

TEST(HostName, IsTheComputersDnsName) {
  auto name = HostName();
  ASSERT_TRUE(name.ok()) << name.error();
  wchar_t expected[256];
  DWORD size = 256;
  ASSERT_TRUE(::GetComputerNameExW(ComputerNameDnsHostname, expected, &size));
  EXPECT_EQ(name.value(), win32::Narrow(std::wstring_view(expected, size)));
}

// Winsock is started by the call itself; without a route the failure is a
// text, never a crash.
TEST(OutboundAddress, IsADottedQuadOrAReason) {
  auto address = OutboundAddress();
  if (address.ok()) {
    EXPECT_TRUE(std::regex_match(address.value(), std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
        << address.value();
  } else {
    EXPECT_NE(address.error().find("connect udp 8.8.8.8: "), std::string::npos) << address.error();
  }
}

}  // namespace
}  // namespace platform
