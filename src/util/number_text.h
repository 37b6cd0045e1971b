#pragma once
// Readers for the number and truth texts that records declare as field
// defaults. They never fail: a text they do not accept gives the zero value.

#include <cstdint>
#include <string_view>

namespace util {

// True for "1", "t", "T", "TRUE", "true" and "True"; false for every other text.
bool ReadBool(std::string_view text);

// An optional sign (+ or -) and decimal digits, nothing else. A number beyond
// the 64-bit range gives the nearest limit; any other text gives 0.
std::int64_t ReadInt(std::string_view text);

// Decimal digits without a sign. A number beyond the 64-bit range gives the
// maximum; any other text gives 0.
std::uint64_t ReadUint(std::string_view text);

// A decimal number with optional sign, fraction and exponent ("-1.5e3"), a
// hexadecimal number with a mandatory p exponent ("0x1.8p1"), or inf,
// infinity (either with a sign) or nan, in any letter case. Rounded to the
// nearest double; beyond its range gives an infinity, below it zero. Any other
// text gives 0.
double ReadFloat(std::string_view text);

}  // namespace util
