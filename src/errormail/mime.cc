/*
 * Builds the text of a mail from its sender, recipients, subject, date and body. ComposeMessage
 * drives the rest: header values go through NeedsEncoding, which decides whether they may stay as
 * they are or must become encoded words, and the body goes line by line through EncodeLine. Both
 * paths write bytes as =XX but differ in detail, since a header word ends at '?' and spells a
 * blank as '_'. The functions keep no state between calls.
 */
#include "errormail/mime.h"

#include <fmt/format.h>

#include <cctype>

#include "util/utf8.h"

namespace errormail {

namespace {

constexpr std::size_t kMaxLine = 76;         // quoted-printable lines
constexpr std::size_t kMaxEncodedWord = 75;  // RFC 2047
constexpr std::size_t kFoldAt = 78;          // header lines, where we can
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kWordStart = "=?UTF-8?q?";
constexpr std::string_view kWordEnd = "?=";

std::string Hex(unsigned char c) { return fmt::format("={:02X}", c); }

// One line of the body (without its line break), with soft breaks.
void EncodeLine(std::string_view line, std::string& out) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    std::string piece;
    // A blank at the end of a source line is escaped because mail transports may strip it. One
    // before a soft break can stay, since the '=' then follows it.
    if ((c == ' ' || c == '\t') && !last) {
      piece = static_cast<char>(c);
    } else if (c >= 33 && c <= 126 && c != '=') {
      piece = static_cast<char>(c);
    } else {
      piece = Hex(c);
    }
    // Room for the '=' of a soft break unless this piece ends the line.
    const std::size_t limit = last ? kMaxLine : kMaxLine - 1;
    // The piece moves as a whole, so an escape such as =3D is never torn apart. With 76 plain
    // characters the last one meets 75 + 1 <= 76 and nothing breaks; with 77 the 76th is not the
    // last, 76 > 75, and the break comes after 75.
    if (column + piece.size() > limit) {
      out += '=';
      out += kCrlf;
      column = 0;
    }
    out += piece;
    column += piece.size();
  }
}

bool NeedsEncoding(std::string_view value) {
  for (char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // CR and LF count as well, so a line break inside a subject or display name ends up as =0D or
    // =0A and cannot end the header early.
    if (c < 0x20 || c >= 0x7F) return true;
  }
  return false;
}

// Characters that may stand for themselves in a Q-encoded word wherever
// encoded words are allowed (RFC 2047 section 5, rule 3).
bool IsQLiteral(unsigned char c) {
  return std::isalnum(c) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
}

std::string QEncodeCharacter(std::string_view character) {
  // '_' means a blank in Q encoding, which is why a real underscore is not in IsQLiteral and
  // becomes =5F.
  if (character == " ") return "_";
  if (character.size() == 1 && IsQLiteral(static_cast<unsigned char>(character[0]))) {
    return std::string(character);
  }
  std::string encoded;
  for (char c : character) encoded += Hex(static_cast<unsigned char>(c));
  return encoded;
}

bool IsAtext(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
                                std::string_view::npos;
}

// A display name of ASCII words that needs no quotes: atoms and single blanks.
bool IsPlainPhrase(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // The check of the front guarantees i > 0 at a blank, so name[i - 1] exists. The second of two
    // blanks falls through to IsAtext, which refuses it, and the name gets quoted.
    if (c == ' ' && name[i - 1] != ' ') continue;
    if (!IsAtext(c)) return false;
  }
  return true;
}

std::string Quoted(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::size_t Column(const std::string& text) {
  // An item may itself contain folds from EncodeHeaderValue, so only what follows the last line
  // break counts.
  const std::size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text.size() : text.size() - newline - 1;
}

// Appends "Name: value" with `items` separated by ", ", moving an item to a
// continuation line when the line would grow past 78 characters.
void AddListHeader(std::string& out, std::string_view name, const std::vector<std::string>& items) {
  std::string line = fmt::format("{}: ", name);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      line += ',';
      if (Column(line) + 1 + items[i].size() > kFoldAt) line += kCrlf;
      // After a break this blank marks the continuation line; without one it is the space after
      // the comma.
      line += ' ';
    }
    line += items[i];
  }
  out += line;
  out += kCrlf;
}

}  // namespace

std::string QuotedPrintable(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? lf : lf - start);
    // Only a CR directly before an LF belongs to the line break. Any other CR stays in the line
    // and is encoded as =0D.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    EncodeLine(line, out);
    // Text ending in LF yields one more, empty line here, so "a\n" becomes "a\r\n" with nothing
    // after it.
    if (lf == std::string_view::npos) break;
    out += kCrlf;
    start = lf + 1;
  }
  return out;
}

std::string EncodeHeaderValue(std::string_view value) {
  if (!NeedsEncoding(value)) return std::string(value);
  // 75 - 10 - 2 leaves 63 characters, exactly seven three-byte characters at nine encoded
  // characters each.
  const std::size_t room = kMaxEncodedWord - kWordStart.size() - kWordEnd.size();
  std::string out;
  std::string word;
  auto finish_word = [&] {
    // Decoders drop white space between neighbouring encoded words, so the fold adds nothing to
    // the value. Blanks of the value itself survive as '_' inside the words.
    if (!out.empty()) {
      out += kCrlf;
      out += ' ';
    }
    out += kWordStart;
    out += word;
    out += kWordEnd;
    word.clear();
  };
  for (std::size_t pos = 0; pos < value.size();) {
    const util::DecodedRune rune = util::DecodeUtf8(value, pos);
    const std::string encoded = QEncodeCharacter(value.substr(pos, rune.length));
    if (word.size() + encoded.size() > room) finish_word();
    word += encoded;
    // The loop relies on DecodeUtf8 reporting a length of at least 1, for malformed bytes too;
    // with 0 it would not end.
    pos += rune.length;
  }
  finish_word();
  return out;
}

std::string FormatMailbox(const Mailbox& mailbox) {
  if (mailbox.display_name.empty()) return mailbox.address;
  std::string name;
  // This comes before the question of quotes because an encoded word inside a quoted string would
  // not be decoded.
  if (NeedsEncoding(mailbox.display_name)) {
    name = EncodeHeaderValue(mailbox.display_name);
  } else if (IsPlainPhrase(mailbox.display_name)) {
    name = mailbox.display_name;
  } else {
    name = Quoted(mailbox.display_name);
  }
  return fmt::format("{} <{}>", name, mailbox.address);
}

std::string DateHeaderValue(const platform::LocalTime& time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int offset_minutes = time.utc_offset_seconds / 60;
  // The sign is printed separately so that hours and minutes both come from a positive number:
  // -12600 seconds are -210 minutes, magnitude 210, printed as -0330.
  const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[time.weekday % 7],
                     time.day, kMonths[(time.month + 11) % 12], time.year, time.hour, time.minute,
                     time.second, offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::string ComposeMessage(const MailContent& content) {
  std::string out;
  out += fmt::format("From: {}\r\n", FormatMailbox(content.from));
  std::vector<std::string> to;
  for (const Mailbox& mailbox : content.to) to.push_back(FormatMailbox(mailbox));
  AddListHeader(out, "To", to);
  out += fmt::format("Subject: {}\r\n", EncodeHeaderValue(content.subject));
  out += "MIME-Version: 1.0\r\n";
  out += fmt::format("Date: {}\r\n", DateHeaderValue(content.date));
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: quoted-printable\r\n";
  out += kCrlf;
  out += QuotedPrintable(content.body);
  // Tests the whole message, not the body: with an empty body the CRLF of the empty line above
  // already satisfies it.
  if (!out.ends_with(kCrlf)) out += kCrlf;
  return out;
}

}  // namespace errormail
