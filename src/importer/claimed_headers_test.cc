/*
 * Drives the record of claimed header rows and the header kept beside a claim in real folders,
 * then reads small import files that may lack a header row. The record tests move a hand-set clock
 * between Remember and Find, and look into the "headers" file to tell an append from a rewrite.
 * The reading test does without the record: a callback answers in its place and notes whether the
 * reader asked for an earlier header at all.
 */
#include "importer/claimed_headers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "csv/csv_writer.h"
#include "importer/read_rows.h"

namespace importer {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;

// Four columns, as many as the fields in the rows of the reading test below: a file continues an
// earlier one only when the two counts agree.
const csv::CsvRecord kHeader = {"Order", "Tracking", "cVersandInformationen", "cVersandDatum"};

// Wipes the folder first, because a record left by an earlier run or case would be found and
// appended to.
fs::path Scratch(const std::string& name) {
  const fs::path path = fs::path(::testing::TempDir()) / ("claimed_headers_" + name);
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

// ClaimedHeaders keeps only a reference to the folder, so the tests hold this pointer in a local
// declared before it.
std::shared_ptr<const platform::HeldFolder> Held(const fs::path& folder) {
  return std::move(platform::HeldFolder::Open(folder, platform::Links::kRefuse)).value();
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Clocked {
 public:
  util::TimePoint now = util::TimePoint(seconds(1'800'000'000));
  // The clock captures this object's address and reads `now` at each call, so changing `now` moves
  // time, and the object must stay in place while the clock is in use.
  util::Clock clock() {
    return [this] { return now; };
  }
};

TEST(ClaimedHeaders, AHeaderServesItsNameForADay) {
  const fs::path area = Scratch("serves");
  Clocked t;
  const auto held = Held(area);
  ClaimedHeaders headers(*held, t.clock());
  EXPECT_FALSE(headers.Find("tag.csv"));
  ASSERT_TRUE(headers.Remember("tag.csv", kHeader).ok());
  ASSERT_TRUE(headers.Remember("other.csv", {"Order", "Tracking"}).ok());

  // An entry counts while its time is at least now - 86,400 seconds, so at exactly 24 hours it
  // still serves and one second later it does not.
  t.now += hours(24);
  auto found = headers.Find("tag.csv");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->header, kHeader);
  EXPECT_EQ(found->claimed_at, 1'800'000'000);
  EXPECT_FALSE(headers.Find("Tag.csv"));
  t.now += seconds(1);
  EXPECT_FALSE(headers.Find("tag.csv"));
}

TEST(ClaimedHeaders, TheLatestHeaderOfANameCountsAndTornLinesAreSkipped) {
  const fs::path area = Scratch("latest");
  Clocked t;
  const auto held = Held(area);
  ClaimedHeaders headers(*held, t.clock());
  ASSERT_TRUE(headers.Remember("tag.csv", {"Order", "Tracking"}).ok());
  // A crash cut the record in the middle of a line, and someone wrote into it.
  std::ofstream(area / "headers", std::ios::binary | std::ios::app) << "garbage\n{\"at\":1,\"na";
  t.now += seconds(10);
  // Names and cells as they come, blanks, quotes and all.
  const csv::CsvRecord later = {"Order", "Tracking", "say \"hi\"; ok"};
  // The record now ends without a line feed, so Remember puts one before its entry. Otherwise the
  // entry would be glued to the fragment and skipped with it as one unreadable line.
  ASSERT_TRUE(headers.Remember("tag.csv", later).ok());
  auto found = headers.Find("tag.csv");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->header, later);
  EXPECT_EQ(found->claimed_at, 1'800'000'010);
}

TEST(ClaimedHeaders, EntriesADayPastServingAreDroppedByOneRewrite) {
  const fs::path area = Scratch("pruned");
  Clocked t;
  const auto held = Held(area);
  ClaimedHeaders headers(*held, t.clock());
  ASSERT_TRUE(headers.Remember("old.csv", kHeader).ok());
  t.now += hours(30);
  ASSERT_TRUE(headers.Remember("mid.csv", kHeader).ok());
  const std::string appended = ReadText(area / "headers");
  EXPECT_EQ(std::count(appended.begin(), appended.end(), '\n'), 2);
  t.now += hours(19);  // old.csv's entry is 49 hours old now
  // The age of the first line decides on the rewrite. At 30 hours old.csv no longer served, but
  // the limit for dropping is 48, so the record was only appended to. Now it goes, while mid.csv,
  // 19 hours old, is carried over.
  ASSERT_TRUE(headers.Remember("new.csv", kHeader).ok());
  const std::string kept = ReadText(area / "headers");
  EXPECT_EQ(kept.find("old.csv"), std::string::npos) << kept;
  EXPECT_NE(kept.find("mid.csv"), std::string::npos) << kept;
  EXPECT_NE(kept.find("new.csv"), std::string::npos) << kept;
  EXPECT_FALSE(fs::exists(area / "headers.new"));
}

// A record whose first line is no entry (torn by a crash on its first
// write) would never be pruned: the next entry writes it anew without it.
TEST(ClaimedHeaders, ARecordThatBeginsWithNoEntryIsWrittenAnew) {
  const fs::path area = Scratch("torn_first");
  Clocked t;
  std::ofstream(area / "headers", std::ios::binary) << "{\"at\":18";
  const auto held = Held(area);
  ClaimedHeaders headers(*held, t.clock());
  ASSERT_TRUE(headers.Remember("tag.csv", kHeader).ok());
  // The fragment has no line feed, so the rewrite does not take it for a line, and the new entry
  // is the only one left.
  const std::string text = ReadText(area / "headers");
  EXPECT_EQ(text.find("{\"at\":18{"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_TRUE(headers.Find("tag.csv"));
}

TEST(ClaimedHeaders, AClaimKeepsTheHeaderItIsReadWith) {
  const fs::path folder = Scratch("claim");
  const Claim claim{.id = "2027-01-03T080000.000001", .name = "tag.csv", .folder = Held(folder)};
  EXPECT_FALSE(ClaimHeader(claim));
  // The entry is written without a name, and ClaimHeader checks no age. The time it returns is
  // that of the earlier claim, not of this call.
  ASSERT_TRUE(KeepClaimHeader(claim, {kHeader, 1'800'000'000}).ok());
  auto kept = ClaimHeader(claim);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->header, kHeader);
  EXPECT_EQ(kept->claimed_at, 1'800'000'000);
}

// What a file whose first row has no header cells is read as, given the
// header of the file of its name claimed before.
TEST(ReadRows, AFileWithoutAHeaderRowContinuesTheFileOfItsName) {
  const std::string rows = "P-2;T2;DHL Paket;\n\"P-3\";\"T;3\";\"say \"\"hi\"\"\";04.01.2027\n";
  // `earlier` is what the callback answers. Its time of 0 does no harm, as the 24-hour limit is
  // applied in ClaimedHeaders::Find and not by the reader. The message about differing fields is
  // compared only up to the time that follows it.
  const struct Case {
    const char* name;
    std::string text;
    std::optional<EarlierHeader> earlier;
    std::vector<std::string> orders;  // empty: set aside
    std::string message_end;
    bool asked;  // whether the earlier header was asked for
  } cases[] = {
      {"continued", rows, EarlierHeader{kHeader, 0}, {"P-2", "P-3"}, "", true},
      {"its own header", "Order;Tracking\nP-1;T1\n", EarlierHeader{kHeader, 0}, {"P-1"}, "", false},
      {"no file of the name before",
       rows,
       std::nullopt,
       {},
       "its first row is no header row, and no file of that name was claimed in the last 24 "
       "hours whose header it could continue (a station that adds rows to its file must write "
       "each file whole under another name and then rename it)",
       true},
      {"other fields than the header",
       "P-2;T2\n",
       EarlierHeader{kHeader, 0},
       {},
       "its first row is no header row, and its 2 fields do not match the 4 columns of the "
       "header of the file of that name claimed at ",
       true},
      // A header row with a misspelt name is no data row: told as it is.
      {"a misspelt header",
       "Order;Trackingnummer;a;b\nP-2;T2;x;\n",
       EarlierHeader{kHeader, 0},
       {},
       "the header row has no column \"Tracking\"",
       false},
      {"an earlier header without the key columns",
       rows,
       EarlierHeader{{"a", "b", "c", "d"}, 0},
       {},
       "whose header it could continue",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Scratch("read") / "tag.csv";
    std::ofstream(file, std::ios::binary) << c.text;
    bool asked = false;
    const auto held = Held(file.parent_path());
    const ReadOutcome read = readfile({.folder = held.get(),
                                       .file = file.filename(),
                                       .shown = "import/tag.csv",
                                       .separator = ';',
                                       .largest_mb = 1,
                                       .empty_date = "03.01.2027",
                                       .earlier_header = [&] {
                                         asked = true;
                                         return c.earlier;
                                       }});
    EXPECT_EQ(asked, c.asked);
    if (c.orders.empty()) {
      ASSERT_FALSE(read.rows);
      EXPECT_EQ(read.failure, ReadFailure::kSetAside);
      EXPECT_NE(read.message.find(c.message_end), std::string::npos) << read.message;
      continue;
    }
    ASSERT_TRUE(read.rows) << read.message;
    std::vector<std::string> orders;
    for (std::size_t i = 0; i < read.rows->size(); ++i) orders.push_back(read.rows->Row(i).Id);
    EXPECT_EQ(orders, c.orders);
    EXPECT_EQ(bool(read.rows->earlier_header), c.asked);
    if (!c.asked) continue;
    const trackingInfo last = read.rows->Row(1);
    EXPECT_EQ(last.Trackingcode, "T;3");
    EXPECT_EQ(last.Shippinginfo, "say \"hi\"");
    // The first row's last field is empty and Row fills in `empty_date`, but the table keeps it
    // empty, as the text written below shows. There record 0 is the earlier header, ahead of the
    // file's own rows.
    EXPECT_EQ(read.rows->Row(0).Trackingdate, "03.01.2027");
    // Refused rows are kept under the header they were read with.
    EXPECT_EQ(csv::WriteCsv(read.rows->table, {0, 1}, ';'),
              "Order;Tracking;cVersandInformationen;cVersandDatum\nP-2;T2;DHL Paket;\n");
  }
}

}  // namespace
}  // namespace importer
