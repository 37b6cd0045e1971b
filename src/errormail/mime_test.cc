/*
 * Checks the mail text in two ways: against exact expected strings, and by decoding it again and
 * comparing with the input. Lines and DecodeQuotedPrintable form the reading side and share no
 * code with the encoder, so an error there is not mirrored here. Length limits are checked on what
 * Lines returns, which excludes the CRLF.
 */
#include "errormail/mime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace errormail {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Splits at CRLF only; a lone LF stays inside its line. Text with n breaks gives n + 1 lines, so
// text ending in CRLF has an empty last one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t crlf; (crlf = text.find("\r\n", start)) != std::string::npos; start = crlf + 2) {
    lines.push_back(text.substr(start, crlf - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// An independent reading of quoted-printable: soft breaks vanish, =XX is the
// byte, hard breaks become LF.
std::string DecodeQuotedPrintable(const std::string& encoded) {
  std::string out;
  std::vector<std::string> lines = Lines(encoded);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    bool soft = false;
    for (std::size_t j = 0; j < line.size(); ++j) {
      if (line[j] != '=') {
        out += line[j];
      } else if (j + 1 == line.size()) {
        soft = true;
      } else {
        // Throws when no hex digit follows the '=', which fails the test.
        out += static_cast<char>(std::stoi(line.substr(j + 1, 2), nullptr, 16));
        j += 2;
      }
    }
    // The last line has no break after it, so it adds no LF; "a=\r\nb" decodes to "ab" and
    // "a\r\nb" to "a\nb".
    if (!soft && i + 1 < lines.size()) out += '\n';
  }
  return out;
}

TEST(QuotedPrintable, EncodesWhatMustBeEncoded) {
  EXPECT_EQ(QuotedPrintable("a=b"), "a=3Db");
  EXPECT_EQ(QuotedPrintable("Größe"), "Gr=C3=B6=C3=9Fe");
  EXPECT_EQ(QuotedPrintable("line one\nline two"), "line one\r\nline two");
  EXPECT_EQ(QuotedPrintable("windows\r\nline"), "windows\r\nline");
  EXPECT_EQ(QuotedPrintable("lone\rcr"), "lone=0Dcr");
  // Covers both ends of a line: the blank stands before an LF, the tab at the end of the text.
  EXPECT_EQ(QuotedPrintable("trailing blank \nand tab\t"), "trailing blank=20\r\nand tab=09");
  EXPECT_EQ(QuotedPrintable("\tinner  blanks stay"), "\tinner  blanks stay");
  EXPECT_EQ(QuotedPrintable("\n\n\n"), "\r\n\r\n\r\n");
}

TEST(QuotedPrintable, LongLinesGetSoftBreaksAndDecodeToTheSameText) {
  // The 200 characters become lines of 75, 75 and 50. In the second text 75 + 3 passes the limit,
  // so =3D moves to the next line whole. In the fifth the blank needs three characters as =20 and
  // no longer fits after 75, so it gets a line of its own.
  const std::string texts[] = {
      std::string(200, 'x'),
      std::string(75, 'x') + "=" + std::string(10, 'y'),  // =3D must not be split
      std::string(74, 'x') + "ü" + std::string(3, 'z'),
      std::string(76, 'x'),                        // fits exactly, no soft break
      std::string(75, 'x') + " " + "\n" + "next",  // blank at the line end
      "The following error occurred in Lumeport on SRV01(10.0.0.7) at 2023-07-01 04:03:05\n\n\n"
      " !!!FATAL!!! error parsing config.json: cannot unmarshal string into kuser\n\n"
      "main.main()\n\t/src/main.cc:52",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string encoded = QuotedPrintable(text);
    for (const std::string& line : Lines(encoded)) EXPECT_LE(line.size(), 76u) << line;
    EXPECT_EQ(DecodeQuotedPrintable(encoded), text);
  }
  // Decoding would hide a needless soft break, so the exact fit is compared literally as well.
  EXPECT_EQ(QuotedPrintable(std::string(76, 'x')), std::string(76, 'x'));
}

TEST(EncodeHeaderValue, AsciiStaysOtherTextBecomesEncodedWords) {
  EXPECT_EQ(EncodeHeaderValue("Error in Lumeport on SRV01"), "Error in Lumeport on SRV01");
  EXPECT_EQ(EncodeHeaderValue("Error in Lumeport on BÜRO-PC"),
            "=?UTF-8?q?Error_in_Lumeport_on_B=C3=9CRO-PC?=");
  // Characters with a meaning in headers are encoded too.
  EXPECT_EQ(EncodeHeaderValue("a_b=c?d\"é"), "=?UTF-8?q?a=5Fb=3Dc=3Fd=22=C3=A9?=");
}

TEST(EncodeHeaderValue, LongValuesSplitBetweenCharactersIntoShortWords) {
  std::string value;
  // 270 encoded characters at 63 per word give five words: four with seven characters and one with
  // two.
  for (int i = 0; i < 30; ++i) value += "€";  // three bytes, nine encoded characters each
  const std::string encoded = EncodeHeaderValue(value);
  std::string joined;
  for (const std::string& line : Lines(encoded)) {
    std::string word = line.starts_with(" ") ? line.substr(1) : line;
    EXPECT_LE(word.size(), 75u);
    // These are ASSERTs because the substr below counts on the ten characters of the start and the
    // two of the end.
    ASSERT_THAT(word, StartsWith("=?UTF-8?q?"));
    ASSERT_TRUE(word.ends_with("?="));
    std::string text = word.substr(10, word.size() - 12);
    EXPECT_EQ(text.size() % 9, 0u) << "a character was split: " << word;
    joined += text;
  }
  // The '=XX' form is the same in both encodings, so the body decoder serves here. It would not
  // turn '_' into a blank, but this value has none.
  EXPECT_EQ(DecodeQuotedPrintable(joined), value);
  EXPECT_GT(Lines(encoded).size(), 1u);
}

TEST(FormatMailbox, QuotesOrEncodesTheNameAsNeeded) {
  EXPECT_EQ(FormatMailbox({"", "ops@example.com"}), "ops@example.com");
  EXPECT_EQ(FormatMailbox({"Ops Desk", "ops@example.com"}), "Ops Desk <ops@example.com>");
  // Without quotes the comma would separate two mailboxes.
  EXPECT_EQ(FormatMailbox({"Desk, Ops", "ops@example.com"}), "\"Desk, Ops\" <ops@example.com>");
  EXPECT_EQ(FormatMailbox({"say \"hi\"", "a@x.de"}), "\"say \\\"hi\\\"\" <a@x.de>");
  EXPECT_EQ(FormatMailbox({"Jörg", "jw@example.com"}), "=?UTF-8?q?J=C3=B6rg?= <jw@example.com>");
}

TEST(DateHeaderValue, MailFormWithOffset) {
  platform::LocalTime t;
  t.year = 2023, t.month = 7, t.day = 1, t.hour = 4, t.minute = 3, t.second = 5;
  t.weekday = 6, t.utc_offset_seconds = 2 * 3600;
  EXPECT_EQ(DateHeaderValue(t), "Sat, 01 Jul 2023 04:03:05 +0200");
  // The weekday is printed from its field and not worked out from the date: 1 December 2023 was a
  // Friday. Weekday 0 and month 12 try the ends of the name tables.
  t.month = 12, t.weekday = 0, t.utc_offset_seconds = -(3 * 3600 + 30 * 60);
  EXPECT_EQ(DateHeaderValue(t), "Sun, 01 Dec 2023 04:03:05 -0330");
}

TEST(ComposeMessage, HeadersThenEncodedBody) {
  MailContent content;
  content.from = {"Lumeport", "lp@example.com"};
  // The address given twice must appear twice, as duplicates are not merged.
  content.to = {{"", "a@x.de"}, {"Jörg", "jw@example.com"}, {"", "a@x.de"}};
  content.subject = "Error in Lumeport on SRV01";
  // There is no line break at the end, so the final CRLF expected below is the one ComposeMessage
  // adds.
  content.body = "first line\nä=b";
  // The time and offset are left unset; the expected 00:00:00 +0000 relies on LocalTime starting
  // them at zero.
  content.date.year = 2023, content.date.month = 7, content.date.day = 1;
  content.date.weekday = 6;
  EXPECT_EQ(ComposeMessage(content),
            "From: Lumeport <lp@example.com>\r\n"
            "To: a@x.de, =?UTF-8?q?J=C3=B6rg?= <jw@example.com>, a@x.de\r\n"
            "Subject: Error in Lumeport on SRV01\r\n"
            "MIME-Version: 1.0\r\n"
            "Date: Sat, 01 Jul 2023 00:00:00 +0000\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "first line\r\n"
            "=C3=A4=3Db\r\n");
}

TEST(ComposeMessage, LongRecipientListsAreFolded) {
  MailContent content;
  content.from = {"", "lp@example.com"};
  // Each address has 21 characters. After three of them and a comma the first line stands at 72,
  // and 72 + 1 + 21 passes 78, so the fourth starts a continuation line.
  for (int i = 0; i < 8; ++i)
    content.to.push_back({"", "operator" + std::to_string(i) + "@example.com"});
  const std::string message = ComposeMessage(content);
  // Relies on Subject following To directly. The slice includes the header's own CRLF.
  const std::string to =
      message.substr(message.find("To: "), message.find("Subject:") - message.find("To: "));
  for (const std::string& line : Lines(to)) EXPECT_LE(line.size(), 78u) << line;
  EXPECT_THAT(to, HasSubstr(",\r\n operator"));
}

}  // namespace
}  // namespace errormail
