/*
 * Parses duration texts into a signed 64-bit count of nanoseconds. Each turn of the loop in
 * ParseDuration takes one number with its unit off the front of the text, converts it and adds it
 * to an unsigned total; the sign is applied only at the end. Every failure quotes the whole input,
 * not just the part left over.
 */
#include "util/duration.h"

#include <cstdint>
#include <optional>
#include <string>

#include "util/quote.h"

namespace util {
namespace {

// One more than the largest positive count, because the total is gathered before the sign applies
// and the negative range reaches one further.
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |int64 minimum|

std::optional<std::uint64_t> UnitInNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error Invalid(std::string_view text) { return Error{"invalid duration " + Quote(text)}; }

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so "-0" passes here. "00" does not match and fails below for want of
  // a unit.
  if (s == "0") return Duration::zero();
  if (s.empty()) return Invalid(text);

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return Invalid(text);

    // Whole part; a number that does not fit is an error.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Keeps the next step inside 64 bits: at most 922337203685477580 * 10 + 9 =
      // 9223372036854775809, which the check after it then rejects.
      if (whole > kLimit / 10) return Invalid(text);
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kLimit) return Invalid(text);
    }
    bool has_whole = i > 0;
    s.remove_prefix(i);

    // Fraction; digits beyond what 63 bits hold only stop adding precision.
    std::uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool full = false;
      for (i = 0; i < s.size() && IsDigit(s[i]); ++i) {
        // Surplus digits are still consumed, so that the unit is found after them, but neither
        // fraction nor scale changes any more.
        if (full) continue;
        if (fraction > (kLimit - 1) / 10) {
          full = true;
          continue;
        }
        std::uint64_t next = fraction * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (next > kLimit) {
          full = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      has_fraction = i > 0;
      s.remove_prefix(i);
    }
    if (!has_whole && !has_fraction) return Invalid(text);

    // The unit runs up to the next number.
    for (i = 0; i < s.size() && !(s[i] == '.' || IsDigit(s[i])); ++i) {
    }
    // Either the text ends here, as in "5", or a second point follows, as in "1.5.5s".
    if (i == 0) return Error{"missing unit in duration " + Quote(text)};
    std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    auto unit = UnitInNanoseconds(unit_text);
    if (!unit) return Error{"unknown unit " + Quote(unit_text) + " in duration " + Quote(text)};

    // Dividing the limit first avoids a product that could wrap round and look small.
    if (whole > kLimit / *unit) return Invalid(text);
    whole *= *unit;
    if (fraction > 0) {
      // A double is exact enough here: fraction * unit / scale stays below
      // the nanoseconds of one hour.
      whole += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(*unit) / scale));
      if (whole > kLimit) return Invalid(text);
    }
    total += whole;
    if (total > kLimit) return Invalid(text);
  }
  if (negative) {
    // Negating in unsigned arithmetic also covers a total of 2^63, which gives the int64 minimum;
    // as a positive signed number it would not fit.
    return Duration(static_cast<std::int64_t>(std::uint64_t{0} - total));
  }
  if (total > kLimit - 1) return Invalid(text);
  return Duration(static_cast<std::int64_t>(total));
}

}  // namespace util
