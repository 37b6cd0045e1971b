#include "importer/progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace importer {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

TEST(StatusText, TimeLeftInMinutesOrHours) {
  const FileProgress p{.file = "import/a.csv", .rows = 3000, .done = 412, .refused = 2};
  EXPECT_EQ(StatusText(p, std::nullopt), "import/a.csv: 412 of 3000 rows, 2 refused");
  EXPECT_EQ(StatusText(p, 65s), "import/a.csv: 412 of 3000 rows, 2 refused, about 1:05 left");
  EXPECT_EQ(StatusText(p, 0s), "import/a.csv: 412 of 3000 rows, 2 refused, about 0:00 left");
  EXPECT_EQ(StatusText(p, 3h + 2min + 5s),
            "import/a.csv: 412 of 3000 rows, 2 refused, about 3:02:05 left");
}

class StatusLineTest : public ::testing::Test {
 protected:
  Time now_{};
  std::vector<std::string> shown_;
  StatusLine line_{[this] { return now_; }, [this](std::string_view t) { shown_.emplace_back(t); }};
};

TEST_F(StatusLineTest, DrawsAtOnceThenAtMostFourTimesASecondAndClearsAtTheEnd) {
  FileProgress p{.file = "a.csv", .rows = 10};
  line_.Update(p);
  for (int row = 1; row <= 4; ++row) {
    now_ += 100ms;
    p.done = row;
    line_.Update(p);
  }
  p.ended = true;
  line_.Update(p);
  // Drawn at the start and at 300 ms (row 3: 100 ms per row, 7 left, 0.7 s
  // rounded up); cleared at the end.
  EXPECT_EQ(shown_,
            (std::vector<std::string>{"a.csv: 0 of 10 rows, 0 refused",
                                      "a.csv: 3 of 10 rows, 0 refused, about 0:01 left", ""}));
}

TEST_F(StatusLineTest, RowsOfAnEarlierPassDoNotSpeedUpTheEstimate) {
  // 900 of 1000 rows were finished before; this pass needs 1 s per row.
  FileProgress p{.file = "a.csv", .rows = 1000, .done = 900, .refused = 5};
  line_.Update(p);
  now_ += 10s;
  p.done = 910;
  line_.Update(p);
  EXPECT_EQ(shown_.back(), "a.csv: 910 of 1000 rows, 5 refused, about 1:30 left");
}

TEST_F(StatusLineTest, NothingToClearWhenNothingWasDrawnAndANewFileStartsAfresh) {
  line_.Update({.file = "a.csv", .ended = true});
  EXPECT_TRUE(shown_.empty());
  line_.Update({.file = "a.csv", .rows = 2});
  now_ += 1s;
  line_.Update({.file = "a.csv", .rows = 2, .done = 1});
  line_.Update({.file = "a.csv", .rows = 2, .done = 2, .ended = true});
  now_ += 10ms;
  line_.Update({.file = "b.csv", .rows = 4});
  EXPECT_EQ(shown_, (std::vector<std::string>{"a.csv: 0 of 2 rows, 0 refused",
                                              "a.csv: 1 of 2 rows, 0 refused, about 0:01 left", "",
                                              "b.csv: 0 of 4 rows, 0 refused"}));
}

}  // namespace
}  // namespace importer
