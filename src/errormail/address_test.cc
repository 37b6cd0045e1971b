/*
 * Checks the address reader from outside, through ParseMailbox and ParseRecipients. Tables of
 * accepted and rejected texts fix the grammar, and two recipient lists fix how duplicates and
 * failures are treated.
 */
#include "errormail/address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace errormail {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(ParseMailbox, AcceptedForms) {
  struct Case {
    const char* text;
    const char* name;
    const char* address;
  };
  for (const Case& c : {
           // The rows cover both passes of the parser: bare addresses, then names in front of
           // brackets. A quoted display name loses its quotes and backslashes, while a quoted
           // local part keeps its quotes because they belong to the address.
           Case{"ops@example.com", "", "ops@example.com"},
           Case{"<ops@example.com>", "", "ops@example.com"},
           Case{"  ops@example.com\t", "", "ops@example.com"},
           Case{"Ops Desk <ops@example.com>", "Ops Desk", "ops@example.com"},
           Case{"Ops<ops@example.com>", "Ops", "ops@example.com"},
           Case{R"("Desk, \"Ops\"" <ops@example.com>)", R"(Desk, "Ops")", "ops@example.com"},
           Case{"Jörg Weiß <jw@example.com>", "Jörg Weiß", "jw@example.com"},
           Case{"first.last+tag@sub.example.com", "", "first.last+tag@sub.example.com"},
           Case{R"("odd person"@example.com)", "", R"("odd person"@example.com)"},
           Case{"ops@[192.0.2.1]", "", "ops@[192.0.2.1]"},
           Case{"ops@localhost", "", "ops@localhost"},
           Case{"jörg@bücher.example", "", "jörg@bücher.example"},
       }) {
    // Names the row in a failure message, since the rows share the same assertions.
    SCOPED_TRACE(c.text);
    Result<Mailbox> m = ParseMailbox(c.text);
    // Stops the test on a failed parse, before the lines below reach into a mailbox that is not
    // there.
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->display_name, c.name);
    EXPECT_EQ(m->address, c.address);
  }
}

TEST(ParseMailbox, RejectedForms) {
  for (const char* text : {"",
                           "   ",
                           "ops",
                           "ops@",
                           "@example.com",
                           "Ops",
                           "<ops>",
                           "<ops@example.com",
                           "ops@example.com>",
                           "a@x.de b@y.de",
                           "ops..x@example.com",
                           ".ops@example.com",
                           "ops@example..com",
                           "ops@exa mple.com",
                           "ops(comment)@example.com",
                           "a\"b@example.com",
                           "ops@example.com\r\nBcc: x@y.de",
                           "\"unterminated@example.com",
                           "7",
                           "null",
                           "\"a@x.de\"",
                           "ops@\xC3(bad.utf8"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseMailbox(text).ok());
  }
}

TEST(ParseRecipients, EveryoneInToEachAddressOnceInTheEnvelope) {
  Result<Recipients> r =
      ParseRecipients({"a@x.de", "Ops <b@y.de>", "a@x.de", "<b@Y.DE>", "c@z.de", "A@x.de"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->to.size(), 6u);
  EXPECT_EQ(r->to[1].display_name, "Ops");
  // Local parts are case-sensitive, domains are not.
  EXPECT_THAT(r->envelope, ElementsAre("a@x.de", "b@y.de", "c@z.de", "A@x.de"));
}

TEST(ParseRecipients, OneInvalidRecipientFailsAll) {
  // The empty entry sits between two good ones, so neither skipping it nor returning a partial
  // list would pass.
  Result<Recipients> r = ParseRecipients({"a@x.de", "", "b@y.de"});
  ASSERT_FALSE(r.ok());
  // The quotes make even an empty recipient visible in the message.
  EXPECT_THAT(r.error(), HasSubstr("invalid recipient \"\""));

  r = ParseRecipients({"a@x.de", "Ops"});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("invalid recipient \"Ops\""));
}

}  // namespace
}  // namespace errormail
