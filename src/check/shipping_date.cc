/*
 * Decides whether a date text matches the spellings of the ERP write tool, and words the refusal
 * if it does not. ToolReadsDate walks the text once from left to right: small readers share a
 * position and move it past what they accept, then the calendar and an optional time are checked.
 * A text is accepted when nothing is left over.
 */
#include "check/shipping_date.h"

#include <fmt/format.h>

#include "importer/columns.h"

namespace check {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads between `min` and `max` digits at `*at` into `*value`.
bool Digits(std::string_view text, std::size_t* at, std::size_t min, std::size_t max, int* value) {
  // Stops after `max` digits even if more follow; the caller finds the rest at `*at`. With at most
  // four digits the value cannot overflow.
  std::size_t n = 0;
  int v = 0;
  while (*at + n < text.size() && n < max && IsDigit(text[*at + n])) {
    v = v * 10 + (text[*at + n] - '0');
    ++n;
  }
  // A failure leaves `*at` and `*value` untouched.
  if (n < min) return false;
  *at += n;
  *value = v;
  return true;
}

bool Literal(std::string_view text, std::size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsDay(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in range before it indexes the table below.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const int last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= last;
}

// H:mm or H:mm:ss from `at` to the end; `seconds_required` for the form
// after a "T".
bool Time(std::string_view text, std::size_t at, bool seconds_required) {
  int hour = 0, minute = 0, second = 0;
  if (!Digits(text, &at, 1, 2, &hour) || hour > 23 || !Literal(text, &at, ':') ||
      !Digits(text, &at, 2, 2, &minute) || minute > 59) {
    return false;
  }
  // The text ends after the minutes: "14:30" is enough after a blank but not after a "T".
  if (at == text.size()) return !seconds_required;
  return Literal(text, &at, ':') && Digits(text, &at, 2, 2, &second) && second <= 59 &&
         at == text.size();
}

}  // namespace

bool ToolReadsDate(std::string_view text) {
  // Blanks around it are Unicode white space, a no-break space among them.
  text = importer::TrimWhiteSpace(text);
  std::size_t at = 0;
  int first = 0;
  // Up to four digits, as it is not yet known whether this is a day or a year.
  if (!Digits(text, &at, 1, 4, &first)) return false;
  int year = 0, month = 0, day = 0;
  bool iso = false;
  if (at == 4 && Literal(text, &at, '-')) {
    iso = true;
    year = first;
    if (!Digits(text, &at, 2, 2, &month) || !Literal(text, &at, '-') ||
        !Digits(text, &at, 2, 2, &day)) {
      return false;
    }
  } else {
    // Three or four digits without a dash after them are no day, so "005.03.2024" ends here.
    if (at > 2) return false;
    day = first;
    if (!Literal(text, &at, '.') || !Digits(text, &at, 1, 2, &month) || !Literal(text, &at, '.')) {
      return false;
    }
    const std::size_t year_at = at;
    // A fifth digit is left unread: "05.03.02024" gives the year 202, and the remaining "4" is
    // refused at the end of the function.
    if (!Digits(text, &at, 4, 4, &year) || at - year_at != 4) return false;
  }
  if (!IsDay(year, month, day)) return false;
  if (at == text.size()) return true;
  // Skips exactly one blank; a second one meets the hour's digits and fails.
  if (text[at] == ' ') return Time(text, at + 1, false);
  if (iso && text[at] == 'T') return Time(text, at + 1, true);
  return false;
}

namespace {

// Double-quoted with backslash escapes, as the tool quotes a value.
std::string ToolQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Without the cast, bytes of UTF-8 letters would be negative where char is signed, and
        // would be escaped as well.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::optional<std::string> DateRefusal(std::string_view text) {
  if (ToolReadsDate(text)) return std::nullopt;
  return fmt::format("invalid shipping date {}: write it as {}", ToolQuote(text),
                     kAcceptedSpellings);
}

}  // namespace check
