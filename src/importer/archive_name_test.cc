/*
 * Pins the names given to moved files: the exact byte limit, cuts through a stem, between
 * characters and into a long extension, and the stripping of refused-row stamps. The functions are
 * pure, so the tests share only a constant stamp.
 */
#include "importer/archive_name.h"

#include <gtest/gtest.h>

#include <string>

#include "util/utf8.h"

namespace importer {
namespace {

constexpr char kStamp[] = "2024-05-02T140305";

TEST(StampedName, StampAndNameWhenItFits) {
  EXPECT_EQ(StampedName(kStamp, "orders.csv"), "2024-05-02T140305-orders.csv");
  // The 17-byte stamp and its hyphen take 18 bytes, so a name of 237 makes exactly 255, the
  // longest that is not cut.
  const std::string longest(255 - 18, 'n');
  EXPECT_EQ(StampedName(kStamp, longest), std::string(kStamp) + "-" + longest);
}

TEST(StampedName, ALongNameIsCutBeforeItsExtension) {
  const std::string name = std::string(251, 'y') + ".csv";
  const std::string stamped = StampedName(kStamp, name);
  EXPECT_EQ(stamped.size(), 255u);
  // 18 bytes of prefix and 4 of extension leave 255 - 22 = 233 for the stem.
  EXPECT_EQ(stamped, std::string(kStamp) + "-" + std::string(233, 'y') + ".csv");
  // With the number of a second file of the same second.
  EXPECT_EQ(StampedName(std::string(kStamp) + "-2", name).size(), 255u);
}

TEST(StampedName, ACutNeverSplitsACharacter) {
  std::string name;
  for (int i = 0; i < 120; ++i) name += "ä";  // 240 bytes
  name += ".csv";
  // Beside prefix and extension 18, 19, 20 and 233 bytes remain. Each "ä" takes two, so an odd
  // remainder leaves one byte unused, hence limit - 1.
  for (std::size_t limit : {40u, 41u, 42u, 255u}) {
    const std::string stamped = StampedName(kStamp, name, limit);
    EXPECT_LE(stamped.size(), limit);
    EXPECT_GE(stamped.size(), limit - 1);
    EXPECT_TRUE(util::IsValidUtf8(stamped)) << limit;
    EXPECT_TRUE(stamped.ends_with("ä.csv")) << limit;
  }
}

TEST(StampedName, ALongExtensionIsCutLikeTheRest) {
  const std::string name = "a." + std::string(300, 'e');
  const std::string stamped = StampedName(kStamp, name);
  // From the dot on there are 301 bytes, more than the 16 an extension may have, so the whole name
  // counts as stem.
  EXPECT_EQ(stamped, std::string(kStamp) + "-a." + std::string(255 - 20, 'e'));
}

TEST(WithoutRefusedStamps, OnlyTheStampsOfFilesOfRefusedRowsGo) {
  const struct {
    const char* name;
    const char* left;
  } cases[] = {
      {"nachtrag.csv", "nachtrag.csv"},
      {"2027-01-02T235611.refused-nachtrag.csv", "nachtrag.csv"},
      {"2027-01-02T235611-2.refused-nachtrag.csv", "nachtrag.csv"},
      // Grown by earlier versions, one stamp per retry.
      {"2027-01-02T235619.refused-2027-01-02T235611.refused-nachtrag.csv", "nachtrag.csv"},
      // An archive or set-aside stamp is part of the file's name.
      {"2027-01-02T235611-nachtrag.csv", "2027-01-02T235611-nachtrag.csv"},
      {"2027-01-02T235611.refused-", "2027-01-02T235611.refused-"},
      {"2027-01-02T2356.refused-x.csv", "2027-01-02T2356.refused-x.csv"},
      {"2027-01-02T235611-.refused-x.csv", "2027-01-02T235611-.refused-x.csv"},
      {"2027-01-02X235611.refused-x.csv", "2027-01-02X235611.refused-x.csv"},
      {"x2027-01-02T235611.refused-x.csv", "x2027-01-02T235611.refused-x.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutRefusedStamps(c.name), c.left) << c.name;
}

}  // namespace
}  // namespace importer
