/*
 * Turns address text from the settings into mailboxes and a recipient list without duplicates.
 * ParseMailbox drives a Reader over the text twice if need be: first as a bare address, then from
 * the same start as a display name with the address in angle brackets. The reason the first pass
 * failed is kept, since it often describes the mistake better than the second. ParseRecipients
 * runs each entry through ParseMailbox and compares the results by DedupKey.
 */
#include "errormail/address.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "util/quote.h"
#include "util/utf8.h"

namespace errormail {

namespace {

// The dot is missing here because ReadDotAtom handles it; @, quotes and angle brackets are missing
// too, so they end an atom.
constexpr std::string_view kSpecialAtext = "!#$%&'*+-/=?^_`{|}~";

bool IsWhitespace(char c) { return c == ' ' || c == '\t'; }

// A recursive-descent reader over the text; every Read* either consumes what
// it reads and returns true, or leaves the position where it was.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The end reads as '\0', so a caller can compare with an expected character without asking AtEnd
  // first.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  std::size_t pos() const { return pos_; }
  void Reset(std::size_t pos) { pos_ = pos; }

  void SkipWhitespace() {
    while (!AtEnd() && IsWhitespace(text_[pos_])) ++pos_;
  }

  bool Consume(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }

  // 1*atext; letters include every valid non-ASCII UTF-8 sequence.
  bool ReadAtom(std::string& out) {
    const std::size_t start = pos_;
    while (!AtEnd()) {
      // std::isalnum is undefined for negative values, and a plain char from a UTF-8 byte may be
      // negative.
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c >= 0x80) {
        util::DecodedRune rune = util::DecodeUtf8(text_, pos_);
        // A broken sequence ends the atom instead of failing it; the caller then meets a byte that
        // fits nothing.
        if (!rune.valid) break;
        pos_ += rune.length;
      } else if (std::isalnum(c) ||
                 kSpecialAtext.find(static_cast<char>(c)) != std::string_view::npos) {
        ++pos_;
      } else {
        break;
      }
    }
    out.append(text_.substr(start, pos_ - start));
    return pos_ > start;
  }

  // atom *("." atom)
  bool ReadDotAtom(std::string& out) {
    const std::size_t start = pos_;
    // Collected apart so that `out` stays untouched on failure: ReadAddrSpec then tries a quoted
    // string with the same buffer. For "ops..x" the second dot has no atom before it, and the
    // position returns to the first letter.
    std::string atoms;
    if (!ReadAtom(atoms)) return false;
    while (Peek() == '.') {
      ++pos_;
      atoms += '.';
      if (!ReadAtom(atoms)) {
        pos_ = start;
        return false;
      }
    }
    out += atoms;
    return true;
  }

  // DQUOTE *(qtext / quoted-pair) DQUOTE. `raw` gets the text as written,
  // `content` the unescaped characters.
  bool ReadQuotedString(std::string* raw, std::string* content) {
    const std::size_t start = pos_;
    if (!Consume('"')) return false;
    std::string value;
    while (!AtEnd() && Peek() != '"') {
      char c = text_[pos_];
      if (c == '\\') {
        // Only the character after the backslash goes into `value`, but it still has to pass the
        // checks below. A backslash at the very end leaves no closing quote, so the read fails.
        ++pos_;
        if (AtEnd()) break;
        c = text_[pos_];
      }
      const unsigned char u = static_cast<unsigned char>(c);
      if (u >= 0x80) {
        util::DecodedRune rune = util::DecodeUtf8(text_, pos_);
        if (!rune.valid) break;
        value.append(text_.substr(pos_, rune.length));
        pos_ += rune.length;
        continue;
      }
      // Stopping here makes the closing quote check fail, so a quoted string cannot carry a line
      // break.
      if (u < 0x20 && c != '\t') break;
      if (u == 0x7F) break;
      value += c;
      ++pos_;
    }
    if (!Consume('"')) {
      pos_ = start;
      return false;
    }
    // The raw form keeps quotes and backslashes, which a local part needs to remain a valid
    // address.
    if (raw) raw->append(text_.substr(start, pos_ - start));
    if (content) *content += value;
    return true;
  }

  // "[" *dtext "]"
  bool ReadDomainLiteral(std::string& out) {
    const std::size_t start = pos_;
    if (!Consume('[')) return false;
    while (!AtEnd() && Peek() != ']') {
      const unsigned char c = static_cast<unsigned char>(Peek());
      if (c <= 0x20 || c >= 0x7F || c == '[' || c == '\\') break;
      ++pos_;
    }
    if (!Consume(']')) {
      pos_ = start;
      return false;
    }
    out.append(text_.substr(start, pos_ - start));
    return true;
  }

  // local-part "@" domain; on failure `why` says what is wrong.
  bool ReadAddrSpec(std::string& out, std::string& why) {
    const std::size_t start = pos_;
    std::string address;
    if (!ReadDotAtom(address) && !ReadQuotedString(&address, nullptr)) {
      why = "no local part before the @";
      return false;
    }
    if (!Consume('@')) {
      pos_ = start;
      why = "missing @ after the local part";
      return false;
    }
    address += '@';
    if (!ReadDotAtom(address) && !ReadDomainLiteral(address)) {
      pos_ = start;
      why = "no domain after the @";
      return false;
    }
    out += address;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Needs an address with an @, as a successful ParseMailbox gives. The last @ is taken because a
// quoted local part may contain one: "a@b"@X.de becomes "a@b"@x.de, with the local part unchanged.
std::string DedupKey(const std::string& address) {
  std::string key = address;
  const auto at = key.rfind('@');
  std::transform(key.begin() + static_cast<std::ptrdiff_t>(at), key.end(),
                 key.begin() + static_cast<std::ptrdiff_t>(at),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

}  // namespace

Result<Mailbox> ParseMailbox(std::string_view text) {
  Reader reader(text);
  reader.SkipWhitespace();
  if (reader.AtEnd()) return Error{"empty address"};

  // A bare address.
  Mailbox mailbox;
  // Stays empty if the first pass reads an address; otherwise its reason is reported when the
  // second pass fails too. "ops@" thus gives "no domain after the @" rather than a complaint about
  // the display name.
  std::string why;
  const std::size_t start = reader.pos();
  if (reader.ReadAddrSpec(mailbox.address, why)) {
    reader.SkipWhitespace();
    if (reader.AtEnd()) return mailbox;
    if (reader.Peek() != '<') return Error{"unexpected text after the address"};
    // ReadAddrSpec appends, so the second pass must start with an empty address.
    mailbox.address.clear();
  }
  reader.Reset(start);

  // [display-name] "<" bare address ">"
  std::vector<std::string> words;
  while (!reader.AtEnd() && reader.Peek() != '<') {
    std::string word;
    if (!reader.ReadAtom(word) && !reader.ReadQuotedString(nullptr, &word)) {
      return Error{why.empty() ? "unexpected character in the display name" : why};
    }
    words.push_back(std::move(word));
    reader.SkipWhitespace();
  }
  if (!reader.Consume('<')) return Error{why.empty() ? "missing <address>" : why};
  if (!reader.ReadAddrSpec(mailbox.address, why)) return Error{why};
  if (!reader.Consume('>')) return Error{"missing > after the address"};
  reader.SkipWhitespace();
  if (!reader.AtEnd()) return Error{"unexpected text after the address"};
  // Words are joined by one blank, however many separated them in the text.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) mailbox.display_name += ' ';
    mailbox.display_name += words[i];
  }
  return mailbox;
}

Result<Recipients> ParseRecipients(const std::vector<std::string>& recipients) {
  Recipients result;
  std::vector<std::string> seen;
  for (const std::string& text : recipients) {
    Result<Mailbox> mailbox = ParseMailbox(text);
    if (!mailbox.ok()) {
      return Error{fmt::format("invalid recipient {}: {}", util::Quote(text), mailbox.error())};
    }
    std::string key = DedupKey(mailbox->address);
    if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
      seen.push_back(std::move(key));
      result.envelope.push_back(mailbox->address);
    }
    // Moves the mailbox away, so the key and the envelope must have taken the address before this.
    result.to.push_back(std::move(mailbox).value());
  }
  return result;
}

}  // namespace errormail
