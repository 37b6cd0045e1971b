#include "errormail/mail_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errormail/mail_kind.h"

namespace errormail {
namespace {

// Month, day, hour, minute and second have one digit each, so a lost leading zero would be
// noticed.
platform::LocalTime At(int nanosecond) {
  platform::LocalTime t;
  t.year = 2023, t.month = 7, t.day = 1, t.hour = 4, t.minute = 3, t.second = 5;
  t.nanosecond = nanosecond;
  return t;
}

TEST(MailTime, FractionCutToTwoDigitsWithoutTrailingZeros) {
  struct Case {
    int nanosecond;
    const char* text;
  };
  // The rows sit on both sides of each cut: 9'999'999 is just short of a hundredth and shows no
  // fraction, and 999'999'999 stays at .99 instead of rolling into the next second.
  for (const Case& c :
       {Case{0, "2023-07-01 04:03:05"}, Case{9'999'999, "2023-07-01 04:03:05"},
        Case{10'000'000, "2023-07-01 04:03:05.01"}, Case{120'000'000, "2023-07-01 04:03:05.12"},
        Case{129'999'999, "2023-07-01 04:03:05.12"}, Case{500'000'000, "2023-07-01 04:03:05.5"},
        Case{509'000'000, "2023-07-01 04:03:05.5"}, Case{999'999'999, "2023-07-01 04:03:05.99"}}) {
    SCOPED_TRACE(c.nanosecond);
    EXPECT_EQ(MailTime(At(c.nanosecond)), c.text);
  }
}

TEST(MailText, SubjectAndBody) {
  EXPECT_EQ(Subject("SRV01"), "Error in Lumeport on SRV01");
  EXPECT_EQ(Body("SRV01", "10.0.0.7", "2023-07-01 04:03:05.5", "import failed\nrow 3"),
            "The following error occurred in Lumeport on SRV01(10.0.0.7) at "
            "2023-07-01 04:03:05.5\n\n\nimport failed\nrow 3");
  // Without an outbound address the parentheses stay, empty.
  EXPECT_EQ(Body("SRV01", "", "t", "x"),
            "The following error occurred in Lumeport on SRV01() at t\n\n\nx");
}

// Error i is stamped i tenths of a second after the full second, so keep `listed` below 10. The
// gap is placed behind the listed errors, as after a flood.
GatheredErrors Gathered(int listed, std::size_t unlisted = 0) {
  GatheredErrors errors;
  for (int i = 1; i <= listed; ++i) {
    errors.listed.push_back(ReportedError{At(i * 100'000'000), "error " + std::to_string(i)});
  }
  errors.unlisted = unlisted;
  errors.unlisted_at = errors.listed.size();
  return errors;
}

// A single gathered error must read exactly like the plain single-error mail, with no count and no
// "Then at".
TEST(MailText, OneGatheredErrorIsTheMailOfOneError) {
  const GatheredErrors one = Gathered(1);
  EXPECT_EQ(Subject("SRV01", one.count()), Subject("SRV01"));
  EXPECT_EQ(Body("SRV01", "10.0.0.7", one),
            Body("SRV01", "10.0.0.7", "2023-07-01 04:03:05.1", "error 1"));
}

TEST(MailText, GatheredErrorsInOrderWithTheUnlistedCounted) {
  constexpr const char* kFirst =
      "The following error occurred in Lumeport on SRV01(10.0.0.7) at 2023-07-01 04:03:05.1"
      "\n\n\nerror 1";
  struct Case {
    GatheredErrors errors;
    const char* subject;
    std::string body;
  };
  GatheredErrors fatal_after_a_flood = Gathered(2, 412);
  // Pushed after Gathered set `unlisted_at` to 2, so this entry lands behind the gap, as AddListed
  // would place it. The subject counts 3 listed and 412 unlisted, 415 in all.
  fatal_after_a_flood.listed.push_back(ReportedError{At(0), " !!!FATAL!!! gone"});
  const Case cases[] = {
      {Gathered(3), "3 errors in Lumeport on SRV01",
       std::string(kFirst) + "\n\n\nThen at 2023-07-01 04:03:05.2:\n\nerror 2"
                             "\n\n\nThen at 2023-07-01 04:03:05.3:\n\nerror 3"},
      {Gathered(2, 1), "3 errors in Lumeport on SRV01",
       std::string(kFirst) + "\n\n\nThen at 2023-07-01 04:03:05.2:\n\nerror 2"
                             "\n\n\n… and 1 more error, see the log"},
      {Gathered(1, 412), "413 errors in Lumeport on SRV01",
       std::string(kFirst) + "\n\n\n… and 412 more errors, see the log"},
      // The fatal error comes last, after the count of those left out before it.
      {fatal_after_a_flood, "415 errors in Lumeport on SRV01",
       std::string(kFirst) + "\n\n\nThen at 2023-07-01 04:03:05.2:\n\nerror 2"
                             "\n\n\n… and 412 more errors, see the log"
                             "\n\n\nThen at 2023-07-01 04:03:05:\n\n !!!FATAL!!! gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(Subject("SRV01", c.errors.count()), c.subject);
    EXPECT_EQ(Body("SRV01", "10.0.0.7", c.errors), c.body);
  }
}

// What happened follows the subject's unchanged beginning, each kind once,
// also for errors the mail only counts.
TEST(MailText, SubjectNamesWhatHappened) {
  using logger::Event;
  struct Case {
    std::vector<Event> events;
    const char* subject;
  };
  const Case cases[] = {
      {{Event::kError}, "Error in Lumeport on SRV01"},
      {{Event::kFileSetAside}, "Error in Lumeport on SRV01: file set aside"},
      {{Event::kFatal}, "Error in Lumeport on SRV01: Lumeport ended"},
      {{Event::kConfigUnreadable}, "Error in Lumeport on SRV01: Lumeport ended"},
      {{Event::kErpUnreachable}, "Error in Lumeport on SRV01: ERP cannot be reached"},
      {{Event::kError, Event::kFileSetAside, Event::kFileSetAside, Event::kFatal},
       "4 errors in Lumeport on SRV01: file set aside, Lumeport ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    GatheredErrors errors;
    for (Event e : c.events) errors.Add(ReportedError{{}, "x", std::string(MailKind(e))});
    EXPECT_EQ(Subject("SRV01", errors), c.subject);
  }
  GatheredErrors flood;
  for (std::size_t i = 0; i < kMaxListedErrors; ++i) flood.Add(ReportedError{{}, "e"});
  flood.Add(ReportedError{{}, "set aside", "file set aside"});
  EXPECT_EQ(flood.unlisted, 1u);
  EXPECT_EQ(Subject("SRV01", flood), "101 errors in Lumeport on SRV01: file set aside");
}

TEST(GatheredErrors, ListsUpToTheLimitThenCounts) {
  GatheredErrors errors;
  // Five more than fit: the first 100 are listed and the other five only counted, with the gap at
  // 100.
  for (std::size_t i = 0; i < kMaxListedErrors + 5; ++i) errors.Add(ReportedError{{}, "e"});
  EXPECT_EQ(errors.listed.size(), kMaxListedErrors);
  EXPECT_EQ(errors.unlisted, 5u);
  EXPECT_EQ(errors.unlisted_at, kMaxListedErrors);
  errors.AddListed(ReportedError{{}, "fatal"});
  EXPECT_EQ(errors.listed.back().text, "fatal");
  // The fatal error is listed past the limit, so 101 listed and 5 counted make 106.
  EXPECT_EQ(errors.count(), kMaxListedErrors + 6);
}

}  // namespace
}  // namespace errormail
