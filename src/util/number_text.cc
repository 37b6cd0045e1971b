/*
 * Turns text into truth values, integers and doubles without ever reporting an error. The integer
 * readers share one digit loop: ReadInt strips the sign, lets ReadUint gather the magnitude and
 * then clamps it to the signed range. ReadFloat handles the sign, infinities and nan itself, has
 * ShapeOf check the rest, and only then calls std::from_chars, using the shape's magnitude when
 * the number does not fit a double.
 */
#include "util/number_text.h"

#include <charconv>
#include <cstddef>
#include <limits>

namespace util {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The shape of an unsigned floating-point text, checked before conversion so
// that only the forms we accept reach the converter.
struct FloatShape {
  // Set only at the very end of ShapeOf, so each early return there means a rejected text, whose
  // other fields are not to be used.
  bool ok = false;
  bool hex = false;
  // Power of the base (10, or 2 for hex) of the leading significant digit,
  // roughly; tells overflow from underflow when the converter gives up.
  long long magnitude = 0;
  bool all_zero = true;
};

FloatShape ShapeOf(std::string_view s) {
  FloatShape shape;
  std::size_t i = 0;
  bool (*is_digit)(char) = IsDigit;
  char exponent_char = 'e';
  int digit_bits = 0;  // hex: each digit is 4 bits of the mantissa
  // A bare "0x" is too short for this and is read as decimal, where the leftover x makes it fail.
  if (s.size() > 2 && s[0] == '0' && Lower(s[1]) == 'x') {
    shape.hex = true;
    is_digit = IsHexDigit;
    exponent_char = 'p';
    digit_bits = 4;
    i = 2;
  }
  bool saw_digits = false;
  bool saw_point = false;
  long long integer_digits = 0;  // significant digits before the point
  long long leading_fraction_zeros = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (saw_point) return shape;
      saw_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    saw_digits = true;
    if (c != '0') {
      shape.all_zero = false;
    } else if (shape.all_zero) {
      // Zeros before the first significant digit do not count as integer digits; those after the
      // point lower the magnitude instead, so "0.001" has two.
      if (saw_point) ++leading_fraction_zeros;
      continue;
    }
    if (!saw_point) ++integer_digits;
  }
  if (!saw_digits) return shape;
  long long exponent = 0;
  if (i < s.size() && Lower(s[i]) == exponent_char) {
    ++i;
    int sign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      if (s[i] == '-') sign = -1;
      ++i;
    }
    // At least one exponent digit is required, and it is decimal in hexadecimal numbers too.
    if (i >= s.size() || !IsDigit(s[i])) return shape;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Stops growing at seven digits, at most 9999999, so a very long exponent cannot overflow.
      // The remaining digits are still consumed, keeping the end check below valid.
      if (exponent < 1'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    exponent *= sign;
  } else if (shape.hex) {
    return shape;  // a hexadecimal number needs its p exponent
  }
  if (i != s.size()) return shape;
  long long lead = integer_digits > 0 ? integer_digits : -leading_fraction_zeros;
  // "1e400" gives 1 + 400 = 401 and "1e-400" gives 1 - 400 = -399. For "0x1p2000" the one digit
  // counts four bits: 4 + 2000 = 2004.
  shape.magnitude = shape.hex ? lead * digit_bits + exponent : lead + exponent;
  shape.ok = true;
  return shape;
}

}  // namespace

bool ReadBool(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
         text == "True";
}

std::uint64_t ReadUint(std::string_view text) {
  if (text.empty()) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    // Still checked after an overflow, so a long number with a stray character gives 0 and not the
    // maximum.
    if (!IsDigit(c)) return 0;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying. With 1844674407370955161 gathered so far, a 5 still fits and gives
    // exactly the maximum, while a 6 overflows.
    if (value > (kMax - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  return overflow ? kMax : value;
}

std::int64_t ReadInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char c : text) {
    if (!IsDigit(c)) return 0;
  }
  std::uint64_t magnitude = ReadUint(text);
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |int64 minimum|
  if (negative) {
    // A magnitude of exactly 2^63 is the minimum itself, but it has no positive int64 form to
    // negate, so it is returned directly.
    if (magnitude >= kLimit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude >= kLimit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(magnitude);
}

double ReadFloat(std::string_view text) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  bool negative = false;
  bool signed_text = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    signed_text = true;
    body.remove_prefix(1);
  }
  if (EqualsIgnoreCase(body, "inf") || EqualsIgnoreCase(body, "infinity")) {
    return negative ? -kInf : kInf;
  }
  if (!signed_text && EqualsIgnoreCase(body, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  FloatShape shape = ShapeOf(body);
  if (!shape.ok) return 0;
  double value = 0;
  // std::from_chars takes no 0x prefix in hex format; the shape check has already proved that it
  // is there.
  std::string_view digits = shape.hex ? body.substr(2) : body;
  auto format = shape.hex ? std::chars_format::hex : std::chars_format::general;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, format);
  // This error covers both too large and too small, so the sign of the magnitude tells infinity
  // from zero.
  if (error == std::errc::result_out_of_range) {
    value = shape.magnitude > 0 ? kInf : 0.0;
  } else if (error != std::errc() || end != digits.data() + digits.size()) {
    return 0;
  }
  // Applied to zero as well, so "-1e-400" gives negative zero.
  return negative ? -value : value;
}

}  // namespace util
