#include "importer/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/files.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

const std::string kHead = "lumeport import journal 2\n";

TEST(ParseJournal, EntriesAndTornOnes) {
  struct Case {
    const char* name;
    std::string text;
    std::set<std::size_t> started, written, refused;
    std::string saved;
  };
  const Case cases[] = {
      {"new", kHead, {}, {}, {}, ""},
      {"finished rows",
       kHead + "started 1;\nwritten 1;\nstarted 2;\nrefused 2;\n",
       {1, 2},
       {1},
       {2},
       ""},
      {"row in flight", kHead + "started 1;\nwritten 1;\nstarted 2;\n", {1, 2}, {1}, {}, ""},
      // A crash in the middle of an entry: the torn rest counts as never
      // written, whether or not its line end made it.
      {"torn last entry", kHead + "started 1;\nwritten 1;\nstarted 2;\nwrit", {1, 2}, {1}, {}, ""},
      {"torn number", kHead + "started 12;\nwritten 1", {12}, {}, {}, ""},
      {"torn entry with a line end added later",
       kHead + "started 12;\nwritten 1\nstarted 13;\n",
       {12, 13},
       {},
       {},
       ""},
      {"zeros where the device lost a page",
       kHead + "started 3;\n" + std::string(8, '\0') + "\n",
       {3},
       {},
       {},
       ""},
      {"refused rows saved",
       kHead + "refused 4;\nrefused rows saved x;y.csv;\n",
       {},
       {},
       {4},
       "x;y.csv"},
      {"certainly not written after all",
       kHead + "started 1;\nwritten 1;\nstarted 2;\nnot written 2;\n",
       {1},
       {1},
       {},
       ""},
      // Read as it was written: version 1 had no "not written".
      {"an older version's journal",
       "lumeport import journal 1\nstarted 1;\nwritten 1;\nstarted 2;\n",
       {1, 2},
       {1},
       {},
       ""},
      {"line ends of carriage return and line feed",
       "lumeport import journal 2\r\nstarted 1;\r\nwritten 1;\r\nstarted 2;\r\nrefused 2;\r\n",
       {1, 2},
       {1},
       {2},
       ""},
      {"nonsense numbers",
       kHead + "started 0;\nstarted 01;\nstarted -1;\nstarted 1x;\n",
       {},
       {},
       {},
       ""},
  };
  for (const Case& c : cases) {
    auto state = ParseJournal(c.text);
    ASSERT_TRUE(state.ok()) << c.name << ": " << state.error();
    EXPECT_EQ(state->started, c.started) << c.name;
    EXPECT_EQ(state->written, c.written) << c.name;
    EXPECT_EQ(state->refused, c.refused) << c.name;
    EXPECT_EQ(state->refused_rows_file, c.saved) << c.name;
  }
}

TEST(ParseJournal, RefusesWhatIsNoJournal) {
  for (std::string text :
       {"", "lumeport import journal 2", "lumeport import journal 3\nstarted 1;\n", "started 1;\n",
        "\x7f"
        "ELF"}) {
    EXPECT_FALSE(ParseJournal(text).ok()) << text;
  }
}

TEST(JournalState, InDoubtIsStartedWithoutOutcome) {
  auto state = ParseJournal(kHead + "started 1;\nwritten 1;\nstarted 2;\nrefused 2;\nstarted 3;\n");
  ASSERT_TRUE(state.ok());
  EXPECT_FALSE(state->InDoubt(1));
  EXPECT_FALSE(state->InDoubt(2));
  EXPECT_TRUE(state->InDoubt(3));
  EXPECT_FALSE(state->InDoubt(4));
  EXPECT_TRUE(state->Finished(2));
  EXPECT_FALSE(state->Finished(3));
}

class JournalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("journal_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path Path(const std::string& id) { return folder_ / (id + ".journal"); }
  fs::path Begun(const std::string& id) { return folder_ / (id + ".journal.begun"); }
  // The journal `id` as a pass opens it, through its claim's folder.
  Result<std::unique_ptr<Journal>> Open(const std::string& id) {
    auto held = platform::HeldFolder::Open(folder_, platform::Links::kRefuse);
    if (!held.ok()) return Error{held.error()};
    return Journal::Open(std::move(held).value(), id + ".journal", id + ".journal.begun");
  }
  std::string Text(const std::string& id) {
    std::ifstream in(Path(id), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path folder_;
};

TEST_F(JournalFileTest, WhatOnePassWritesTheNextReads) {
  {
    auto journal = Open("abc");
    ASSERT_TRUE(journal.ok()) << journal.error();
    EXPECT_FALSE((*journal)->Resumed());
    // Created by the first flush, whole with its first entry, in one write,
    // its mark beside it.
    EXPECT_FALSE(fs::exists(Path("abc")));
    EXPECT_FALSE(fs::exists(Begun("abc")));
    (*journal)->Started(1);
    ASSERT_TRUE((*journal)->Flush().ok());
    EXPECT_EQ(Text("abc"), kHead + "started 1;\n");
    EXPECT_TRUE(fs::exists(Begun("abc")));
    (*journal)->Written(1);
    (*journal)->Started(2);
    ASSERT_TRUE((*journal)->Flush().ok());
    // Not flushed: lost as in a crash.
    (*journal)->Written(2);
  }
  auto again = Open("abc");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE((*again)->Resumed());
  EXPECT_TRUE((*again)->State().Finished(1));
  EXPECT_TRUE((*again)->State().InDoubt(2));
  EXPECT_EQ(Text("abc"), kHead + "started 1;\nwritten 1;\nstarted 2;\n");
  EXPECT_FALSE(fs::exists(folder_ / "abc.journal.new"));
}

TEST_F(JournalFileTest, TornJournalIsWrittenAnewFromWhatItSays) {
  std::ofstream(Path("abc"), std::ios::binary) << kHead << "started 1;\nwrit";
  {
    auto journal = Open("abc");
    ASSERT_TRUE(journal.ok()) << journal.error();
    EXPECT_TRUE((*journal)->State().InDoubt(1));
    (*journal)->Written(1);
    ASSERT_TRUE((*journal)->Flush().ok());
  }
  EXPECT_EQ(Text("abc"), kHead + "started 1;\nwritten 1;\n");
  auto again = Open("abc");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE((*again)->State().Finished(1));
}

// A journal begun for the claim and then gone or damaged cannot say which
// rows are done: begun anew, and Lost() says why, so that every row is
// named as one that may be written twice.
TEST_F(JournalFileTest, AJournalGoneOrDamagedAfterItWasBegunIsBegunAnewAndSaidLost) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: the file is missing
    std::string lost;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "is missing"},
      {"empty", "", "cannot be read: it is empty"},
      {"garbage",
       "\x7f"
       "ELF\x02\x01\x01",
       "cannot be read: it is not an import journal of this program"},
      {"of a version to come", "lumeport import journal 3\nstarted 1;\n",
       "cannot be read: it is not an import journal of this program"},
      {"torn in its first line", "lumeport imp",
       "cannot be read: it is not an import journal of this program"},
  };
  for (const Case& c : cases) {
    {
      auto begun = Open("abc");
      ASSERT_TRUE(begun.ok()) << c.name << ": " << begun.error();
      EXPECT_EQ((*begun)->Lost(), "") << c.name;
      // Begun by its first flush, before the first row may start.
      ASSERT_TRUE((*begun)->Flush().ok()) << c.name;
    }
    ASSERT_TRUE(fs::exists(Begun("abc"))) << c.name;
    fs::remove(Path("abc"));
    if (c.text) std::ofstream(Path("abc"), std::ios::binary) << *c.text;
    auto journal = Open("abc");
    ASSERT_TRUE(journal.ok()) << c.name << ": " << journal.error();
    EXPECT_EQ((*journal)->Lost(), c.lost) << c.name;
    EXPECT_FALSE((*journal)->Resumed()) << c.name;
    EXPECT_TRUE((*journal)->State().started.empty()) << c.name;
    EXPECT_EQ(Text("abc"), kHead) << c.name;
    ASSERT_TRUE((*journal)->Remove().ok());
  }
}

// No mark: the claim's journal was never begun, no row can have started.
TEST_F(JournalFileTest, AMissingJournalThatWasNeverBegunIsNew) {
  auto journal = Open("abc");
  ASSERT_TRUE(journal.ok()) << journal.error();
  EXPECT_EQ((*journal)->Lost(), "");
  // Nothing is written before the first flush, which writes both.
  EXPECT_FALSE(fs::exists(Begun("abc")));
  ASSERT_TRUE((*journal)->Flush().ok());
  EXPECT_TRUE(fs::exists(Begun("abc")));
  EXPECT_EQ(Text("abc"), kHead);
}

// Made empty by its claim, without its mark: no row began. The first flush
// appends the first line with the entries, then makes the mark, from when on
// an empty journal is a lost one. A first line that a cut left short is
// written whole.
TEST_F(JournalFileTest, AJournalMadeEmptyByItsClaimIsBegunByItsFirstFlush) {
  for (const std::string left : {"", "lumeport imp"}) {
    fs::remove(Begun("abc"));
    std::ofstream(Path("abc"), std::ios::binary) << left;
    {
      auto journal = Open("abc");
      ASSERT_TRUE(journal.ok()) << left << ": " << journal.error();
      EXPECT_EQ((*journal)->Lost(), "") << left;
      EXPECT_FALSE((*journal)->Resumed()) << left;
      (*journal)->Started(1);
      ASSERT_TRUE((*journal)->Flush().ok()) << left;
      EXPECT_EQ(Text("abc"), kHead + "started 1;\n") << left;
      EXPECT_TRUE(fs::exists(Begun("abc"))) << left;
      (*journal)->Written(1);
      ASSERT_TRUE((*journal)->Flush().ok()) << left;
    }
    auto again = Open("abc");
    ASSERT_TRUE(again.ok()) << left;
    EXPECT_TRUE((*again)->Resumed()) << left;
    EXPECT_TRUE((*again)->State().Finished(1)) << left;
    EXPECT_EQ(Text("abc"), kHead + "started 1;\nwritten 1;\n") << left;
  }
  // Emptied after it began: lost.
  std::ofstream(Path("abc"), std::ios::binary | std::ios::trunc);
  auto emptied = Open("abc");
  ASSERT_TRUE(emptied.ok());
  EXPECT_EQ((*emptied)->Lost(), "cannot be read: it is empty");
}

// One begun without its mark (it could not be made then) gets it when it
// is opened again, so that losing it later is told.
TEST_F(JournalFileTest, AWholeJournalWithoutItsMarkGetsIt) {
  std::ofstream(Path("abc"), std::ios::binary) << kHead << "started 1;\nwritten 1;\n";
  auto journal = Open("abc");
  ASSERT_TRUE(journal.ok());
  EXPECT_TRUE((*journal)->State().Finished(1));
  EXPECT_TRUE(fs::exists(Begun("abc")));
}

TEST_F(JournalFileTest, Remove) {
  auto journal = Open("a");
  ASSERT_TRUE(journal.ok());
  ASSERT_TRUE((*journal)->Remove().ok());
  EXPECT_FALSE(fs::exists(Path("a")));
  EXPECT_FALSE(fs::exists(Begun("a")));
}

}  // namespace
}  // namespace importer
