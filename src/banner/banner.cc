/*
 * Builds the banner as one string, which Show writes and flushes in a single step. Column counts
 * are taken from the plain text before styling, so escape sequences do not shift the layout. A
 * logo that cannot be read is left out and the rest still appears.
 */
#include "banner/banner.h"

#include <iostream>

#include "assets/assets.h"
#include "util/color.h"

namespace banner {
namespace {

constexpr std::string_view kMaker = "Keldmark";
// The logo's orange is written whether or not the console takes colours.
constexpr std::string_view kLogoColorOn = "\x1b[38;2;232;125;12m";
constexpr std::string_view kColorReset = "\x1b[0m";

std::string Blanks(int n) { return std::string(n > 0 ? n : 0, ' '); }

}  // namespace

std::string right(std::string_view text) {
  return Blanks(kWidth - static_cast<int>(text.size())) + color::Bold(text);
}

std::string center(std::string_view title) {
  int n = static_cast<int>(title.size());
  // For 13 characters a is 25, giving 22 blanks left and 23 right: an odd length puts the spare
  // blank on the right. Titles over 58 bytes get no blanks and widen the line.
  int a = (kWidth - n) / 2;
  return "***" + Blanks(a - 3) + color::BlueBold(title) + Blanks(a - 3 + n % 2) + "***";
}

std::string Render(std::string_view title) {
  std::string out = "\n";
  out += right(kMaker) + "\n";
  auto logo = assets::Asset("banner/logo.txt");
  out += kLogoColorOn;
  if (logo.ok()) out += color::Bold(logo.value());
  out += kColorReset;
  if (!title.empty()) {
    const std::string rule(kWidth, '*');
    out += rule + "\n" + center(title) + "\n" + rule + "\n";
  }
  return out;
}

void Show(std::string_view title) { std::cout << Render(title) << std::flush; }

}  // namespace banner
