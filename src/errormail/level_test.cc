/*
 * Runs each configured word against both report levels.
 */
#include "errormail/level.h"

#include <gtest/gtest.h>

namespace errormail {
namespace {

TEST(CheckLevel, MailsExactlyAsTheTableSays) {
  struct Case {
    const char* mail_level;
    bool on_error;
    bool on_fatal;
  };
  // The last two rows show that the whole word must match: a longer word or a trailing blank turns
  // mailing off.
  for (const Case& c :
       {Case{"error", true, true}, Case{"fatal", false, true}, Case{"Error", true, true},
        Case{"FATAL", false, true}, Case{"none", false, false}, Case{"", false, false},
        Case{"errors", false, false}, Case{"error ", false, false}}) {
    SCOPED_TRACE(c.mail_level);
    EXPECT_EQ(CheckLevel(c.mail_level, "error"), c.on_error);
    EXPECT_EQ(CheckLevel(c.mail_level, "fatal"), c.on_fatal);
  }
}

}  // namespace
}  // namespace errormail
