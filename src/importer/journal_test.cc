#include "importer/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

const std::string kHead = "lumeport import journal 1\n";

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
       {"", "lumeport import journal 1", "lumeport import journal 2\n", "started 1;\n",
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
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Text(const std::string& hash) {
    std::ifstream in(JournalPath(folder_, hash), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path folder_;
};

TEST_F(JournalFileTest, WhatOnePassWritesTheNextReads) {
  {
    auto journal = Journal::Open(folder_, "abc");
    ASSERT_TRUE(journal.ok()) << journal.error();
    (*journal)->Started(1);
    ASSERT_TRUE((*journal)->Flush().ok());
    (*journal)->Written(1);
    (*journal)->Started(2);
    ASSERT_TRUE((*journal)->Flush().ok());
    // Not flushed: lost as in a crash.
    (*journal)->Written(2);
  }
  auto again = Journal::Open(folder_, "abc");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE((*again)->State().Finished(1));
  EXPECT_TRUE((*again)->State().InDoubt(2));
  EXPECT_EQ(Text("abc"), kHead + "started 1;\nwritten 1;\nstarted 2;\n");
  // Another content has a journal of its own.
  auto other = Journal::Open(folder_, "def");
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE((*other)->State().started.empty());
}

TEST_F(JournalFileTest, EntryAfterATornOneStandsOnItsOwnLine) {
  fs::create_directories(folder_);
  std::ofstream(JournalPath(folder_, "abc"), std::ios::binary) << kHead << "started 1;\nwrit";
  {
    auto journal = Journal::Open(folder_, "abc");
    ASSERT_TRUE(journal.ok()) << journal.error();
    EXPECT_TRUE((*journal)->State().InDoubt(1));
    (*journal)->Written(1);
    ASSERT_TRUE((*journal)->Flush().ok());
  }
  EXPECT_EQ(Text("abc"), kHead + "started 1;\nwrit\nwritten 1;\n");
  auto again = Journal::Open(folder_, "abc");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE((*again)->State().Finished(1));
}

TEST_F(JournalFileTest, ForeignFileIsAnErrorAndLeftAlone) {
  fs::create_directories(folder_);
  std::ofstream(JournalPath(folder_, "abc"), std::ios::binary) << "something else\n";
  EXPECT_FALSE(Journal::Open(folder_, "abc").ok());
  EXPECT_EQ(Text("abc"), "something else\n");
}

TEST_F(JournalFileTest, RemoveAndCleanUp) {
  for (const char* hash : {"a", "b", "c"}) ASSERT_TRUE(Journal::Open(folder_, hash).ok());
  std::ofstream(folder_ / "notes.txt") << "kept";
  auto journal = Journal::Open(folder_, "a");
  ASSERT_TRUE((*journal)->Remove().ok());
  EXPECT_FALSE(fs::exists(JournalPath(folder_, "a")));
  RemoveJournalsExcept(folder_, {"b"});
  EXPECT_TRUE(fs::exists(JournalPath(folder_, "b")));
  EXPECT_FALSE(fs::exists(JournalPath(folder_, "c")));
  EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
}

}  // namespace
}  // namespace importer
