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
  Time now{};
  std::vector<std::string> shown;
  StatusLine line{[this] { return now; }, [this](std::string_view t) { shown.emplace_back(t); }};
};

TEST_F(StatusLineTest, DrawsAtOnceThenAtMostFourTimesASecondAndClearsAtTheEnd) {
  FileProgress p{.file = "a.csv", .rows = 10};
  line.Update(p);
  for (int row = 1; row <= 4; ++row) {
    now += 100ms;
    p.done = row;
    line.Update(p);
  }
  p.ended = true;
  line.Update(p);
  // Drawn at the start and at 300 ms (row 3: 100 ms per row, 7 left, 0.7 s
  // rounded up); cleared at the end.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"a.csv: 0 of 10 rows, 0 refused",
                                      "a.csv: 3 of 10 rows, 0 refused, about 0:01 left", ""}));
}

TEST_F(StatusLineTest, RowsOfAnEarlierPassDoNotSpeedUpTheEstimate) {
  // 900 of 1000 rows were finished before; this pass needs 1 s per row.
  FileProgress p{.file = "a.csv", .rows = 1000, .done = 900, .refused = 5};
  line.Update(p);
  now += 10s;
  p.done = 910;
  line.Update(p);
  EXPECT_EQ(shown.back(), "a.csv: 910 of 1000 rows, 5 refused, about 1:30 left");
}

TEST_F(StatusLineTest, NothingToClearWhenNothingWasDrawnAndANewFileStartsAfresh) {
  line.Update({.file = "a.csv", .ended = true});
  EXPECT_TRUE(shown.empty());
  line.Update({.file = "a.csv", .rows = 2});
  now += 1s;
  line.Update({.file = "a.csv", .rows = 2, .done = 1});
  line.Update({.file = "a.csv", .rows = 2, .done = 2, .ended = true});
  now += 10ms;
  line.Update({.file = "b.csv", .rows = 4});
  EXPECT_EQ(shown, (std::vector<std::string>{"a.csv: 0 of 2 rows, 0 refused",
                                             "a.csv: 1 of 2 rows, 0 refused, about 0:01 left", "",
                                             "b.csv: 0 of 4 rows, 0 refused"}));
}

}  // namespace
}  // namespace importer
