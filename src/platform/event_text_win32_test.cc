/*
 * Checks that percent signs are replaced wherever they stand, that other text is unchanged and
 * that the limit is kept.
 */
#include "platform/event_text_win32.h"

#include <gtest/gtest.h>

namespace platform::win32 {
namespace {

TEST(EventInsertionString, NoPercentSignReachesTheViewer) {
  // Some literals are split because a hex escape would swallow following digits or letters such as
  // "1234" or "e".
  const struct {
    const char* text;
    const wchar_t* shown;
  } cases[] = {
      {"import/a.csv is archived", L"import/a.csv is archived"},
      {"order %%1234 refused",
       L"order \xFF05\xFF05"
       L"1234 refused"},
      {"tracking %1 and 100%",
       L"tracking \xFF05"
       L"1 and 100\xFF05"},
      {"Gr\xC3\xB6\xC3\x9F"
       "e %",
       L"Gr\u00F6\u00DFe \xFF05"},
  };
  for (const auto& c : cases) EXPECT_EQ(EventInsertionString(c.text, 100), c.shown) << c.text;
  // The limit of 4 takes "abc%", so a percent sign in the last place is still replaced.
  EXPECT_EQ(EventInsertionString("abc%def", 4), L"abc\xFF05");
}

}  // namespace
}  // namespace platform::win32
