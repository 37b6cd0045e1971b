/*
 * Compares banner texts byte for byte, once with colours off and once with them on. The colour
 * switch is shared state outside the banner, so each fixture sets it before its tests, and ColorOn
 * turns it off again afterwards. The logo is read from the assets rather than repeated here, and a
 * test of its own pins its shape.
 */
#include "banner/banner.h"

#include <gtest/gtest.h>

#include "assets/assets.h"
#include "util/color.h"

namespace banner {
namespace {

// The visible text: escape sequences removed.
std::string Visible(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      // Moves to the closing 'm'; the loop's increment then steps past it. This fits the colour
      // and style sequences used here, which all end in 'm'.
      i = text.find('m', i);
      continue;
    }
    out += text[i];
  }
  return out;
}

class ColorOff : public testing::Test {
 protected:
  void SetUp() override { color::SetEnabled(false); }
};

TEST_F(ColorOff, BannerHoldsOnlyTheLogoColour) {
  std::string logo = assets::Asset("banner/logo.txt").value();
  std::string rule(64, '*');
  // The maker line has eight letters, so 64 - 8 = 56 blanks come before it.
  std::string expected = "\n" + std::string(56, ' ') + "Keldmark\n" +
                         "\x1b[38;2;232;125;12m" + logo + "\x1b[0m" + rule + "\n" + "***" +
                         std::string(22, ' ') + "documentation" + std::string(23, ' ') + "***\n" +
                         rule + "\n";
  EXPECT_EQ(Render("documentation"), expected);
}

TEST_F(ColorOff, EmptyTitleWritesNoRules) {
  std::string out = Render("");
  // This holds for the whole output because the logo's own characters include no asterisk, as the
  // Logo test checks.
  EXPECT_EQ(out.find('*'), std::string::npos);
  EXPECT_TRUE(out.ends_with("\x1b[0m"));
}

TEST_F(ColorOff, TitleLinesAreAlways64Columns) {
  struct Case {
    std::string title;
    int left, right;
  };
  // Odd lengths have one blank more on the right; "ab" is the even case with equal sides. With
  // colours off, the byte count equals the column count.
  for (const Case& c : {Case{"documentation", 22, 23}, Case{"version/build information", 16, 17},
                        Case{"service manager", 21, 22}, Case{"usage information", 20, 21},
                        Case{"onetime tracking info import runner", 11, 12}, Case{"ab", 28, 28},
                        Case{"x", 28, 29}}) {
    std::string line = center(c.title);
    EXPECT_EQ(line.size(), 64u) << c.title;
    EXPECT_EQ(line, "***" + std::string(c.left, ' ') + c.title + std::string(c.right, ' ') + "***");
  }
}

class ColorOn : public testing::Test {
 protected:
  void SetUp() override { color::SetEnabled(true); }
  void TearDown() override { color::SetEnabled(false); }
};

TEST_F(ColorOn, MakerAndTitleAreStyled) {
  EXPECT_EQ(right("Keldmark"), std::string(56, ' ') + "\x1b[1mKeldmark\x1b[22m");
  EXPECT_EQ(center("ab"), "***" + std::string(28, ' ') + "\x1b[34m\x1b[1mab\x1b[22m\x1b[39m" +
                              std::string(28, ' ') + "***");
  // The raw line is longer than 64 bytes here, so the sequences are removed before measuring.
  EXPECT_EQ(Visible(center("service manager")).size(), 64u);
}

TEST_F(ColorOn, EveryLogoLineIsBoldOnItsOwn) {
  std::string logo = assets::Asset("banner/logo.txt").value();
  std::string expected_logo;
  std::size_t start = 0;
  // Each line is wrapped separately and its line feed stays outside the bold pair.
  for (std::size_t end; (end = logo.find('\n', start)) != std::string::npos; start = end + 1) {
    expected_logo += "\x1b[1m" + logo.substr(start, end - start) + "\x1b[22m\n";
  }
  expected_logo += "\x1b[1m\x1b[22m";  // the empty pair after the last line feed
  std::string out = Render("");
  EXPECT_NE(out.find("\x1b[38;2;232;125;12m" + expected_logo + "\x1b[0m"), std::string::npos);
}

TEST(Logo, IsFiveLinesOfAtMost59ColumnsOfLineArt) {
  std::string logo = assets::Asset("banner/logo.txt").value();
  // The loop counts line feeds, so a last line without one would be missed.
  ASSERT_TRUE(logo.ends_with("\n"));
  int lines = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = logo.find('\n', start)) != std::string::npos; start = end + 1) {
    ++lines;
    EXPECT_LE(end - start, 59u);
  }
  EXPECT_EQ(lines, 5);
  // Any character outside this set, a carriage return or a tab included, fails the test.
  EXPECT_EQ(logo.find_first_not_of("_/\\|`, \n"), std::string::npos);
}

}  // namespace
}  // namespace banner
