/*
 * Checks the field framing as plain string work, with no process or pipe involved. Two tables
 * drive the parsers: each entry pairs input bytes with the expected state and, for complete input,
 * the number of bytes used. Cut-off input must stay distinct from malformed input, because a
 * reader waits for more bytes only on the first.
 */
#include "runner/rows_framing.h"

#include <gtest/gtest.h>

namespace runner {
namespace {

TEST(Field, LengthInBytesThenTheBytesUnchanged) {
  EXPECT_EQ(Field(""), "0:,");
  // Eight characters but ten bytes: ö and ß take two each in UTF-8.
  EXPECT_EQ(Field("Größe: 2"), "10:Größe: 2,");
  // The explicit sizes keep the bytes after the embedded NUL, where a plain literal would end.
  EXPECT_EQ(Field(std::string("a\0,\n", 4)), std::string("4:a\0,\n,", 7));
}

TEST(ParseAnswer, WholeCutAndGarbledAnswers) {
  struct Case {
    const char* name;
    std::string bytes;
    AnswerState state;
    int code = 0;
    std::string output;
    std::size_t used = 0;
  };
  // Lengths, not commas, end a field: in the second case "1:1," takes 4 bytes and the text field 2
  // + 9 + 1 = 12, so 16 are used.
  const Case cases[] = {
      {"written", "1:0,0:,", AnswerState::kComplete, 0, "", 7},
      {"refused with a text that looks like fields", "1:1,9:3:abc,1:,,", AnswerState::kComplete, 1,
       "3:abc,1:,", 16},
      {"line breaks and a comma", "1:1,5:a\nb,\n,", AnswerState::kComplete, 1, "a\nb,\n", 12},
      {"a second answer after it is not read", "1:0,0:,1:0,0:,", AnswerState::kComplete, 0, "", 7},
      {"nothing yet", "", AnswerState::kIncomplete},
      {"in the length", "1", AnswerState::kIncomplete},
      {"in the code", "1:", AnswerState::kIncomplete},
      {"before the text", "1:1,", AnswerState::kIncomplete},
      {"in the text", "1:1,5:ab", AnswerState::kIncomplete},
      {"before the last comma", "1:1,2:ab", AnswerState::kIncomplete},
      {"plain text", "assembly is not valid\n", AnswerState::kGarbled},
      {"no comma after the code", "1:0;0:,", AnswerState::kGarbled},
      {"no comma after the text", "1:0,1:ab", AnswerState::kGarbled},
      {"a leading zero", "01:0,0:,", AnswerState::kGarbled},
      {"an empty length", ":0,0:,", AnswerState::kGarbled},
      {"an empty code", "0:,0:,", AnswerState::kGarbled},
      {"a code that is no number", "1:x,0:,", AnswerState::kGarbled},
      {"a code too long", "10:1234567890,0:,", AnswerState::kGarbled},
      {"a text longer than any answer", "1:1,101:", AnswerState::kGarbled},
      {"a length of too many digits", "1:1,00000000000", AnswerState::kGarbled},
  };
  for (const Case& c : cases) {
    RowAnswer answer;
    std::size_t used = 0;
    // With the limit at 100, "101:" is garbled at its third digit, before any text arrives.
    EXPECT_EQ(ParseAnswer(c.bytes, 100, &answer, &used), c.state) << c.name;
    if (c.state != AnswerState::kComplete) continue;
    EXPECT_EQ(answer.exit_code, c.code) << c.name;
    EXPECT_EQ(answer.output, c.output) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
  }
}

TEST(ParseWord, OnlyTheWholeWordAndNothingElse) {
  struct Case {
    std::string bytes;
    AnswerState state;
    std::size_t used = 0;
  };
  // "5:write," fails on its length, already above the word's 4; "4:reed," fails only when the
  // bytes are compared.
  const Case cases[] = {
      {"4:read,", AnswerState::kComplete, 7}, {"4:read,1:0,0:,", AnswerState::kComplete, 7},
      {"4:re", AnswerState::kIncomplete},     {"", AnswerState::kIncomplete},
      {"4:reed,", AnswerState::kGarbled},     {"5:write,", AnswerState::kGarbled},
      {"1:0,0:,", AnswerState::kGarbled},     {"assembly is not valid\n", AnswerState::kGarbled},
  };
  for (const Case& c : cases) {
    std::size_t used = 0;
    EXPECT_EQ(ParseWord(c.bytes, kReadWord, &used), c.state) << c.bytes;
    if (c.state == AnswerState::kComplete) EXPECT_EQ(used, c.used) << c.bytes;
  }
}

}  // namespace
}  // namespace runner
