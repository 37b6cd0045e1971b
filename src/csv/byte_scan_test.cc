#include "csv/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace csv {
namespace {

// The first of the bytes by plain search.
std::size_t Expected(const std::string& text, std::size_t from, char a, char b, char c) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == a || text[i] == b || text[i] == c) return i;
  }
  return text.size();
}

// Every start and every place of the match within and across eight-byte
// words, among bytes the word-wide test could mistake for it: the bytes
// around the ones sought, zero, and high bytes.
TEST(FindFirstOf, AgreesWithPlainSearchAtEveryOffset) {
  const std::string fillers[] = {
      std::string(1, '\0'), "\x01", ":", "<", "\x80", "\xFF", "\"#", "\xC3\xA4"};
  const char sought[][3] = {
      {';', '"', '\n'}, {'\xE4', '"', '\n'}, {'"', '\n', '\n'}, {'\0', '\x80', '\xFF'}};
  for (const auto& s : sought) {
    for (const std::string& filler : fillers) {
      for (std::size_t length = 0; length <= 26; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
          std::string text;
          while (text.size() < length) text += filler;
          text.resize(length);
          if (at < length) text[at] = s[at % 3];
          // A second match further on must never be found first.
          if (at + 5 < length) text[at + 5] = s[(at + 1) % 3];
          for (std::size_t from = 0; from <= length; ++from) {
            const char* got =
                FindFirstOf(text.data() + from, text.data() + text.size(), s[0], s[1], s[2]);
            ASSERT_EQ(static_cast<std::size_t>(got - text.data()),
                      Expected(text, from, s[0], s[1], s[2]))
                << "filler " << static_cast<int>(filler[0]) << " length " << length << " at " << at
                << " from " << from;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace csv
