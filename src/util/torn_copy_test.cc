/*
 * Runs IsTornCopy over a table of possible leftovers of one written text and of files that cannot
 * stem from it.
 */
#include "util/torn_copy.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

using namespace std::string_literals;

TEST(IsTornCopy, WhatACutLeavesOfAWriteIsTornAnyOtherFileIsNot) {
  // The s suffix keeps the zero byte at index 3; a plain literal would end there when turned into
  // a string.
  const std::string carried = "MZ\x90\x00\x03 carried tool bytes"s;
  struct Case {
    const char* what;
    std::string found;
    bool torn;
  };
  // In the last case 0x91 stands where 0x90 was written, so being shorter does not make it a torn
  // copy.
  const Case cases[] = {
      {"empty", "", true},
      {"cut off", carried.substr(0, 7), true},
      {"cut off with zeros after", carried.substr(0, 5) + std::string(4, '\0'), true},
      {"zeros where blocks were not written", std::string(3, '\0') + carried.substr(3, 6), true},
      {"all zeros, full length", std::string(carried.size(), '\0'), true},
      {"the same length, one name changed", "MZ\x90\x00\x03 carried tool bytez"s, false},
      {"longer: another version", carried + "more", false},
      {"a script", "#!/bin/sh\nexit 0\n", false},
      {"an ELF program",
       "\x7f"
       "ELF\x02\x01",
       false},
      {"one byte that differs", "MZ\x91", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTornCopy(c.found, carried), c.torn) << c.what;
  }
}

}  // namespace
}  // namespace util
