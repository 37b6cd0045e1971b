/*
 * Pins down the HTML that RenderMarkdown produces, using the highlighter's real language data.
 * Table-driven tests hand rows of Markdown and expected HTML to ExpectCases, which converts them
 * through Render and compares the whole output. Coloured code is checked from two sides:
 * VisibleText strips the markup again to show that the code survived, and StyleOf looks up the
 * inline style of a single token. The test that expects an error calls RenderMarkdown directly,
 * because Render counts an error as a test failure.
 */
#include "doc/markdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace doc {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The opening of a coloured block, byte for byte. A plain block opens with a bare <pre>, so this
// prefix alone tells the two apart.
constexpr const char* kHighlightedPre =
    "<pre style=\"background-color:#ffffff;color:#24292f\"><code>";

// Converts with the real language data. An error is recorded as a non-fatal failure and gives "",
// so the calling test runs on; the recorded failure is what tells an error from input that rightly
// converts to nothing.
std::string Render(std::string_view markdown) {
  Result<std::string> html = RenderMarkdown(markdown, LUMEPORT_HIGHLIGHT_DATA);
  EXPECT_TRUE(html.ok()) << html.error();
  return html.ok() ? html.value() : "";
}

// What a browser shows of an HTML fragment: tags dropped, entities decoded.
std::string VisibleText(std::string_view html) {
  std::string text;
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      // Jumps to the closing bracket, and the loop's increment then steps past it. A tag that
      // never closes ends the text.
      i = html.find('>', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    // One pass, so decoded text is not decoded again: "&amp;amp;" gives "&amp;", which is how the
    // entity in the XML sample below comes back as it was written.
    if (html[i] == '&') {
      static const std::pair<std::string_view, char> kEntities[] = {
          {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}};
      bool decoded = false;
      for (auto [entity, c] : kEntities) {
        if (html.substr(i, entity.size()) == entity) {
          text += c;
          // One less than the entity's length, because the loop adds the last step.
          i += entity.size() - 1;
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    text += html[i];
  }
  return text;
}

// The style attribute of the span that holds the (escaped) token, or "" when
// the token stands outside any span.
std::string StyleOf(std::string_view html, std::string_view token) {
  // The search starts at <code> because the style of <pre> could match first: "42" also occurs in
  // its colour #24292f. The token must be given as it stands in the HTML, with quotes as &quot;.
  auto at = html.find(token, html.find("<code>"));
  // Differs from "", so that a missing token cannot pass for one in the default colour.
  if (at == std::string_view::npos) return "<token not found>";
  std::string_view before = html.substr(0, at);
  auto open = before.rfind("<span style=\"");
  if (open == std::string_view::npos) return "";
  // The nearest span before the token has already closed, so the token stands outside it.
  if (before.find("</span>", open) != std::string_view::npos) return "";
  // 13 is the length of <span style=" including the quote, so the value starts here and runs to
  // the next quote.
  auto start = open + 13;
  return std::string(html.substr(start, html.find('"', start) - start));
}

// One row of a table test. The fields are C strings and end at the first NUL, so input with NUL
// bytes has to be built as a std::string instead.
struct Case {
  const char* name;
  const char* markdown;
  const char* html;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Non-fatal, so one run reports every failing row; the name tells which row it was, as the
    // failures share this line.
    EXPECT_EQ(Render(c.markdown), c.html) << c.name;
  }
}

// Without the footnote extension, "[^1]: Fussnote" is an ordinary link reference definition with
// the label "^1", hence the link in the expected output. In the table, only the column marked :-:
// gets an align attribute.
TEST(RenderMarkdownTest, CommonMarkWithPipeTablesAndNoOtherExtension) {
  ExpectCases({
      {"pipe table with alignment", "| Taste | Wert |\n|---|:-:|\n| kuser | 1 |\n",
       "<table>\n<thead>\n<tr>\n<th>Taste</th>\n<th align=\"center\">Wert</th>\n</tr>\n"
       "</thead>\n<tbody>\n<tr>\n<td>kuser</td>\n<td align=\"center\">1</td>\n</tr>\n"
       "</tbody>\n</table>\n"},
      {"no strikethrough", "~~alt~~\n", "<p>~~alt~~</p>\n"},
      {"no automatic links", "see www.example.com or https://example.com\n",
       "<p>see www.example.com or https://example.com</p>\n"},
      {"no task lists", "- [ ] offen\n", "<ul>\n<li>[ ] offen</li>\n</ul>\n"},
      {"no footnotes", "Text[^1]\n\n[^1]: Fussnote\n", "<p>Text<a href=\"Fussnote\">^1</a></p>\n"},
      {"no typographic quotes", "\"so\" -- it's...\n", "<p>&quot;so&quot; -- it's...</p>\n"},
      {"no heading identifiers", "## Konfiguration\n", "<h2>Konfiguration</h2>\n"},
      {"soft break stays a line break", "eins\nzwei\n", "<p>eins\nzwei</p>\n"},
      {"UTF-8 passes unchanged", "Größe für Übersicht\n", "<p>Größe für Übersicht</p>\n"},
      {"empty input", "", ""},
  });
}

// The last row keeps its slashes, as /&gt;, so dropping the XHTML slash from tags must not touch
// content.
TEST(RenderMarkdownTest, WritesHtmlVoidElementsNotXhtml) {
  ExpectCases({
      {"hard break", "a  \nb\n", "<p>a<br>\nb</p>\n"},
      {"thematic break", "---\n", "<hr>\n"},
      {"image", "![Karte](map.png \"Titel\")\n",
       "<p><img src=\"map.png\" alt=\"Karte\" title=\"Titel\"></p>\n"},
      // The same three characters in text and code are content, not markup.
      {"text", "a /> b `c />`\n", "<p>a /&gt; b <code>c /&gt;</code></p>\n"},
  });
}

// The placeholder stands for one block or one inline tag: the four-line <pre> gives one, while two
// nested inline tags give four, two opening and two closing. A refused link target leaves an empty
// href and keeps the link text.
TEST(RenderMarkdownTest, OmitsRawHtml) {
  ExpectCases({
      {"preformatted block", "<pre style=\"color:#e87d0c\">\n _ _\n| | |\n</pre>\n",
       "<!-- raw HTML omitted -->\n"},
      {"script block", "<script>alert(1)</script>\n", "<!-- raw HTML omitted -->\n"},
      {"inline tags, text kept",
       "Nur mit <span style=\"color:red\"><b>Administratorrechten</b></span>!\n",
       "<p>Nur mit <!-- raw HTML omitted --><!-- raw HTML omitted -->Administratorrechten"
       "<!-- raw HTML omitted --><!-- raw HTML omitted -->!</p>\n"},
      {"unsafe link target dropped", "[klick](javascript:alert(1))\n",
       "<p><a href=\"\">klick</a></p>\n"},
      {"tag in a code span is text", "`<b>`\n", "<p><code>&lt;b&gt;</code></p>\n"},
  });
}

// The class takes just the first word of the fence line, so the attributes in braces leave no
// trace. An unknown name is no error as long as the language data can be read.
TEST(RenderMarkdownTest, KeepsCodeBlocksPlainUnlessTheFenceNamesAKnownLanguage) {
  ExpectCases({
      {"fence without language, even for JSON", "```\n{\"kuser\": 1}\n```\n",
       "<pre><code>{&quot;kuser&quot;: 1}\n</code></pre>\n"},
      {"command example", "```\nlumeport.exe service -install\n```\n",
       "<pre><code>lumeport.exe service -install\n</code></pre>\n"},
      {"unknown language", "```nosuchlang\na < b && c\n```\n",
       "<pre><code class=\"language-nosuchlang\">a &lt; b &amp;&amp; c\n</code></pre>\n"},
      {"unknown language with attributes", "```nosuchlang {linenos=true}\nx\n```\n",
       "<pre><code class=\"language-nosuchlang\">x\n</code></pre>\n"},
      {"indented block", "    <json> {\"a\": 1}\n",
       "<pre><code>&lt;json&gt; {&quot;a&quot;: 1}\n</code></pre>\n"},
      // Language names are looked up, never used as file names.
      {"definition file name", "```json.lang\n{}\n```\n",
       "<pre><code class=\"language-json.lang\">{}\n</code></pre>\n"},
      {"path", "```../json\n{}\n```\n",
       "<pre><code class=\"language-../json\">{}\n</code></pre>\n"},
  });
}

TEST(RenderMarkdownTest, HighlightsKnownLanguagesWithInlineStylesAndKeepsTheCode) {
  // The text after the opening backticks and the code below it. The code must end in a newline,
  // because the closing fence is appended straight after it.
  struct Fence {
    const char* info;
    const char* code;
  };
  // Besides plain names, the rows cover the lower-case lookup, attributes that must have no
  // effect, and a string holding </code><script>, which would break out of the block if a coloured
  // token were not escaped.
  const Fence fences[] = {
      {"json", "{\n  \"delimiter\": \";\",\n  \"kuser\": 1,\n  \"x\": \"</code><script>\"\n}\n"},
      {"JSON", "[true, null]\n"},
      {"json {linenos=true hl_lines=[1]}", "{\"a\": 1}\n"},
      {"cpp", "// a < b && c\nint main() { return \"\\\"\" != 0; }\n"},
      {"sh", "echo \"$HOME\" > /tmp/out # done\n"},
      {"xml", "<config a=\"1\">&amp;</config>\n"},
      {"cpp", "\tint   x;\n\n\nint y;\n"},  // tabs, blanks and empty lines stay
      // Found by fuzzing: the highlighter's parser of this definition leaks a
      // few KB per block (suppressed for LeakSanitizer in tools/sanitizer).
      {"cs", "class A { string s = \"x\"; } // c\n"},
  };
  for (const Fence& fence : fences) {
    std::string markdown = std::string("```") + fence.info + "\n" + fence.code + "```\n";
    std::string html = Render(markdown);
    SCOPED_TRACE(markdown);
    EXPECT_THAT(html, StartsWith(kHighlightedPre));
    EXPECT_THAT(html, EndsWith("</code></pre>\n"));
    // Without this, a block with the right frame but no coloured token would pass.
    EXPECT_THAT(html, HasSubstr("<span style=\"color:#"));
    EXPECT_THAT(html, Not(HasSubstr("class=")));
    EXPECT_THAT(html, Not(HasSubstr("<script")));
    std::string_view code = html;
    // The newline after </pre> belongs to the markup; left in, VisibleText would count it as one
    // more line of code.
    code.remove_suffix(std::string_view("</code></pre>\n").size());
    EXPECT_EQ(VisibleText(code), fence.code);  // no line numbers, nothing lost
  }
}

// Keys and string values look alike in JSON but take different colours, so the two must be told
// apart by their place. Numbers and constants share the colour of keys.
TEST(RenderMarkdownTest, UsesTheGithubColours) {
  std::string json = Render(
      "```json\n{\n  \"watchpath\": \"./import\",\n  \"kuser\": 42,\n  \"on\": false\n}\n```\n");
  EXPECT_EQ(StyleOf(json, "watchpath"), "color:#0550ae");  // key
  EXPECT_EQ(StyleOf(json, "./import"), "color:#0a3069");   // string
  EXPECT_EQ(StyleOf(json, "42"), "color:#0550ae");         // number
  EXPECT_EQ(StyleOf(json, "false"), "color:#0550ae");      // constant
  // Finds the first brace, which has no span before it, so StyleOf returns "".
  EXPECT_EQ(StyleOf(json, "{"), "");                       // punctuation: default colour

  std::string cpp = Render("```cpp\n// note\nreturn foo(\"s\");\n```\n");
  EXPECT_EQ(StyleOf(cpp, "// note"), "color:#6e7781");
  EXPECT_EQ(StyleOf(cpp, "return"), "color:#cf222e");
  EXPECT_EQ(StyleOf(cpp, "foo"), "color:#8250df");
  EXPECT_EQ(StyleOf(cpp, "&quot;s&quot;"), "color:#0a3069");
}

// The comment in the first block is never closed. If that state leaked, "int" in the second block
// would get the comment colour #6e7781 instead of the keyword colour. The first block must not
// contain "int", as StyleOf takes the first match.
TEST(RenderMarkdownTest, HighlighterStateLastsForOneBlockOnly) {
  std::string html = Render(
      "```cpp\n/* open comment\nstill comment\n```\n\n"
      "```cpp\nint after;\n```\n");
  EXPECT_EQ(StyleOf(html, "still comment"), "color:#6e7781");
  EXPECT_EQ(StyleOf(html, "int"), "color:#cf222e");
}

// The blank line before the fence makes the list loose, which is why the item's text is wrapped in
// <p>.
TEST(RenderMarkdownTest, HighlightsInsideListsAndQuotes) {
  std::string html =
      Render("- Beispiel:\n\n  ```json\n  {\"a\": 1}\n  ```\n\n> ```sh\n> exit 1\n> ```\n");
  EXPECT_THAT(html, HasSubstr(std::string("<li>\n<p>Beispiel:</p>\n") + kHighlightedPre));
  EXPECT_THAT(html, HasSubstr(std::string("<blockquote>\n") + kHighlightedPre));
}

// The page maker is told where the language data is; a wrong folder must
// fail the build rather than make a page without colours.
TEST(RenderMarkdownTest, MissingLanguageDataFailsOnlyWhenABlockNamesALanguage) {
  const std::string missing = ::testing::TempDir() + "no-such-highlight-data";
  // A fence without a language needs no lookup, so the missing folder goes unnoticed here.
  Result<std::string> plain = RenderMarkdown("text\n\n```\ncode\n```\n", missing);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain.value(), "<p>text</p>\n<pre><code>code\n</code></pre>\n");
  // The unknown name must fail too: without the data it cannot be told from a known one.
  for (const char* markdown : {"```json\n{}\n```\n", "```nosuchlanguage\nx\n```\n"}) {
    Result<std::string> html = RenderMarkdown(markdown, missing);
    EXPECT_FALSE(html.ok()) << markdown;
  }
}

// Code the highlighter cannot take (here: bytes that are no text, found by
// the fuzz target) is shown as it is; a page never fails on its content.
TEST(RenderMarkdownTest, CodeTheHighlighterCannotTakeStaysPlainAndTheRestIsColoured) {
  // Built from std::string pieces because a plain literal would end at the first of the 123 NUL
  // bytes. The checks below compare the start and the tail of the block, not the bytes between.
  const std::string code = "cla A ss\xa4{}\x08-2 +" + std::string(13, 'U') + "\xab\xaa" +
                           std::string(15, 'U') + "Q" + std::string(67, 'U') + "1" +
                           std::string(123, '\0') + " @@\n-x\n+y\n";
  // One cpp block up to the last fence (the C# fence is inside it), then a
  // block the highlighter takes.
  const std::string found = "```cpp\nint main() ! \n<a x=\"1\"/%a>*~~~\n```C#\n" + code + "```\n";
  // The JSON block after the bad one shows that a block left plain does not switch off colouring
  // for the rest of the page.
  Result<std::string> html =
      RenderMarkdown(found + "\n```json\n{}\n```\n", LUMEPORT_HIGHLIGHT_DATA);
  ASSERT_TRUE(html.ok()) << html.error();
  EXPECT_THAT(html.value(),
              StartsWith("<pre><code class=\"language-cpp\">int main() ! \n&lt;a x="));
  EXPECT_THAT(html.value(),
              HasSubstr(" @@\n-x\n+y\n</code></pre>\n" + std::string(kHighlightedPre)));
}

TEST(RenderMarkdownTest, ConcurrentConversionsGiveTheSameResult) {
  const std::string markdown =
      "# T\n\n```json\n{\"a\": [1, 2]}\n```\n\n```cpp\nint x; // y\n```\n\n"
      "```sh\nls -l\n```\n\n```xml\n<a b=\"c\"/>\n```\n";
  const std::string expected = Render(markdown);
  // Sized before the threads start, so the elements stay in place and each thread writes only its
  // own.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        Result<std::string> html = RenderMarkdown(markdown, LUMEPORT_HIGHLIGHT_DATA);
        result = html.ok() ? html.value() : "error: " + html.error();
        // Stops at the first mismatch, so that a later good round cannot overwrite the bad result
        // before the main thread compares it.
        if (result != expected) return;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace doc
