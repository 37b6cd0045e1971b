// The documentation page as the program carries it: made when building from
// the stored head, the converted manual and the stored foot.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"

namespace doc {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Reads a file embedded in the program. A failure is recorded and gives "", so callers that cannot
// go on without the bytes need their own ASSERT.
std::string CarriedAsset(const char* name) {
  Result<std::string> bytes = assets::Asset(name);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? bytes.value() : "";
}

// A file of the page's sources in src/assets/doc/.
std::string SourceFile(const char* name) {
  // The folder macro must be a string literal, as it is joined to the next one at compile time.
  // The sources are read from the source tree when the test runs.
  const std::string path = std::string(LUMEPORT_SOURCE_DIR "/src/assets/doc/") + name;
  // Binary mode keeps line ends as stored; the head and foot are compared byte for byte with the
  // embedded page.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects six bits per character and puts out a byte once eight are there. "TWE=" runs so: T and
// W (19, 22) give 12 bits, of which the top eight are 77, 'M'; E adds six to the four left over,
// giving 97, 'a'; "=" ends the text and the last two bits are dropped.
std::string base64Decode(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    auto value = kAlphabet.find(c);
    // This text is no PNG, so PngSize turns it into {0, 0} and the size check fails.
    if (value == std::string::npos) return "<not base64>";
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Bits already used stay above the new byte until they are shifted out of the 32; the mask
      // cuts them off.
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// The base64 text of the data URI that follows the marker, up to its quote.
std::string DataUri(const std::string& page, std::string_view marker) {
  auto at = page.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return page.substr(at, page.find('"', at) - at);
}

// Width and height from a PNG's header, or {0, 0} when it is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  // A PNG starts with an 8-byte signature, then the IHDR chunk: length at 8, type at 12, width at
  // 16, height at 20. Both numbers are therefore complete after 24 bytes.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  // Big-endian. The cast to uint8_t comes first because char may be signed: the width 1448 is
  // stored as 00 00 05 A8, and a negative A8 would set all the upper bits.
  auto be32 = [&](size_t at) {
    return (uint32_t{static_cast<uint8_t>(png[at])} << 24) |
           (uint32_t{static_cast<uint8_t>(png[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(png[at + 2])} << 8) |
           uint32_t{static_cast<uint8_t>(png[at + 3])};
  };
  return {be32(16), be32(20)};
}

bool IsAscii(const std::string& text) {
  for (char c : text) {
    // Where char is signed, bytes above 0x7f are negative and would pass the comparison without
    // the cast.
    if (static_cast<unsigned char>(c) > 0x7f) return false;
  }
  return true;
}

TEST(DocumentationPageTest, HeadOpensAnHtml5DocumentWithItsPictures) {
  const std::string head = SourceFile("header.html");
  EXPECT_TRUE(IsAscii(head));
  EXPECT_THAT(head, StartsWith("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"));
  EXPECT_THAT(head, HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_THAT(head, HasSubstr("<title>Lumeport</title>"));
  EXPECT_THAT(head, Not(HasSubstr("_PNG@"))) << "a picture left out";

  // The exact text in front of a picture's base64 data and the size its PNG header must state. The
  // icon has to hold PNG bytes too, although its type says x-icon.
  struct Picture {
    const char* marker;
    uint32_t width, height;
  };
  const Picture pictures[] = {
      {"rel=\"shortcut icon\" type=\"image/x-icon\" href=\"data:image/x-icon;base64,", 16, 16},
      {"background: url(\"data:image/png;base64,", 128, 128},
      {"<body>\n<img class=\"logo\" alt=\"Keldmark\" width=\"1448\" height=\"284\" "
       "src=\"data:image/png;base64,",
       1448, 284},
  };
  for (const Picture& picture : pictures) {
    std::string png = base64Decode(DataUri(head, picture.marker));
    EXPECT_EQ(PngSize(png), std::make_pair(picture.width, picture.height)) << picture.marker;
  }

  // The body stays open for the manual and the foot.
  EXPECT_THAT(head, EndsWith("\">\n"));
  // A closing tag here would put the manual after the end of the document.
  EXPECT_THAT(head, Not(HasSubstr("</body>")));
  EXPECT_THAT(head, Not(HasSubstr("</html>")));
}

TEST(DocumentationPageTest, FootClosesThePageWithTheMakersName) {
  const std::string foot = SourceFile("footer.html");
  EXPECT_TRUE(IsAscii(foot));
  EXPECT_THAT(foot, HasSubstr("Keldmark"));
  EXPECT_THAT(foot, EndsWith("</body>\n</html>\n"));
  EXPECT_THAT(foot, Not(HasSubstr("<body")));
}

// The converted manual between the head and the foot of the embedded page.
class ManualTest : public ::testing::Test {
 protected:
  // Cuts the manual out of the embedded page by removing the head and foot as they are in the
  // source tree, so a page built from an older head or foot fails here. A failed ASSERT in SetUp
  // keeps the test body from running.
  void SetUp() override {
    markdown_ = SourceFile("README.md");
    const std::string page = CarriedAsset("doc/page.html");
    const std::string head = SourceFile("header.html");
    const std::string foot = SourceFile("footer.html");
    ASSERT_THAT(page, StartsWith(head));
    ASSERT_THAT(page, EndsWith(foot));
    // Shows that head and foot do not overlap and that something lies between them; the
    // subtraction below is unsigned and would wrap otherwise. With a head of 100, a foot of 20 and
    // a page of 150 bytes, the manual is the 30 bytes from 100 on.
    ASSERT_GT(page.size(), head.size() + foot.size());
    html_ = page.substr(head.size(), page.size() - head.size() - foot.size());
  }
  // The manual's Markdown source, to compare with its converted form in html_.
  std::string markdown_;
  std::string html_;
};

TEST_F(ManualTest, TitleBlockShowsTheBannerLogoAsPreformattedText) {
  std::string logo = CarriedAsset("banner/logo.txt");
  ASSERT_FALSE(logo.empty());
  // The closing fence follows the logo directly, so the logo file has to end in a newline. A
  // change to the banner must be made in the manual as well.
  EXPECT_THAT(markdown_, StartsWith("```\n" + logo + "```\n"));
  // The logo holds no character that HTML escapes, so it stands there as drawn.
  EXPECT_THAT(html_,
              StartsWith("<pre><code>" + logo + "</code></pre>\n<blockquote>\n<p>Lumeport "));
}

// The content of the block quote around the first `text` in `html`, or ""
// when `text` stands outside any.
std::string QuoteAround(const std::string& html, std::string_view text) {
  // Takes the nearest opening tag before the text and the first closing tag after it. Text that is
  // missing altogether also gives "", so a check for a prefix proves its presence too.
  const auto at = html.find(text);
  if (at == std::string::npos) return "";
  const auto open = html.rfind("<blockquote>\n", at);
  const auto close = html.find("</blockquote>", at);
  if (open == std::string::npos || close == std::string::npos) return "";
  const auto earlier_close = html.rfind("</blockquote>", at);
  // A quote that closed between the opening tag and the text ended before it, so the text is
  // outside.
  if (earlier_close != std::string::npos && earlier_close > open) return "";
  const auto begin = open + std::string_view("<blockquote>\n").size();
  return html.substr(begin, close - begin);
}

TEST_F(ManualTest, WarningsAreBlockQuotesAndNoRawHtmlIsLost) {
  EXPECT_THAT(QuoteAround(html_, "Administratorrechten im Programmordner"),
              StartsWith("<p><strong>Achtung:</strong> <code>service -install</code>"));
  EXPECT_THAT(QuoteAround(html_, "neue Datei enthält für <code>delimiter</code>"),
              StartsWith("<p><strong>Wichtig:</strong> "));
  EXPECT_EQ(QuoteAround(html_, "<h1>Synopsis</h1>"), "");
  // The page drops raw HTML: the manual may hold comments for its writers,
  // which show nothing, but no markup the reader would miss.
  std::size_t comment_lines = 0;
  // Counts comments that begin a line. The step past each hit is needed, or find would return the
  // same place forever.
  for (std::size_t at = 0; (at = markdown_.find("\n<!--", at)) != std::string::npos; ++at) {
    ++comment_lines;
  }
  std::size_t omitted = 0;
  for (std::size_t at = 0; (at = html_.find("<!-- raw HTML omitted -->", at)) != std::string::npos;
       ++at) {
    ++omitted;
  }
  // Each comment accounts for one placeholder, so other raw HTML makes the counts differ: three
  // comments and one <b>word</b> would give five against three.
  EXPECT_EQ(omitted, comment_lines);
}

TEST_F(ManualTest, JsonExampleIsHighlightedAndCommandExamplesArePlain) {
  // The brace follows <code> directly because punctuation gets no span.
  EXPECT_THAT(html_, HasSubstr("<pre style=\"background-color:#ffffff;color:#24292f\"><code>{\n"));
  for (const char* command : {"service -run", "service -install", "service -start", "service -stop",
                              "service -uninstall", "single -run", "doc"}) {
    // The command must be the first line of a plain block and end right at the newline, with the
    // prompt's bracket escaped.
    EXPECT_THAT(html_, HasSubstr(std::string("<pre><code>C:\\Lumeport&gt; lumeport.exe ") +
                                 command + "\n"));
  }
}

// The key must fill a whole table cell, so a mention in running text does not count. The cell has
// no align attribute, so the key column must stay without alignment marks. The list is kept by
// hand: a new setting is checked only once it is added here.
TEST_F(ManualTest, ExplainsEverySetting) {
  for (const char* key :
       {"errormailto", "errormaillevel", "smtphost", "smtpport", "smtpfrom", "smtpcafile",
        "db.host", "db.user", "db.password", "db.name", "kuser", "watchpath", "delimiter"}) {
    EXPECT_THAT(html_, HasSubstr(std::string("<td><code>") + key + "</code></td>")) << key;
  }
  EXPECT_THAT(html_, HasSubstr("support@keldmark.example"));
  EXPECT_THAT(html_,
              HasSubstr("nssm.exe set Lumeport AppEnvironmentExtra LUMEPORT_SMTP_PASSWORD="));
  EXPECT_THAT(html_, HasSubstr("<code>failed</code>"));
  EXPECT_THAT(html_, HasSubstr("<code>archive</code>"));
}

}  // namespace
}  // namespace doc
