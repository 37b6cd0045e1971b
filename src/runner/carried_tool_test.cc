// The carried tool told from others, and told again when the file changes.

#include "runner/carried_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "assets/assets.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
  const fs::path fresh = path.string() + ".new";
  { std::ofstream(fresh, std::ios::binary) << bytes; }
  fs::rename(fresh, path);
}

TEST(CarriedToolFile, IsDecidedAgainWhenTheFileIsReplaced) {
  const fs::path dir =
      fs::temp_directory_path() / ("lumeport-carried-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const fs::path tool = dir / "runner.exe";
  auto carried = assets::Asset(kCarriedAsset);
  ASSERT_TRUE(carried.ok());
  std::string other = carried.value();
  other[other.size() / 2] ^= 1;  // the same size, one bit apart

  EXPECT_FALSE(IsCarriedToolFile(tool)) << "no file";
  Write(tool, carried.value());
  EXPECT_TRUE(IsCarriedToolFile(tool));
  EXPECT_TRUE(IsCarriedToolFile(tool));
  Write(tool, other);
  EXPECT_FALSE(IsCarriedToolFile(tool));
  Write(tool, carried.value());
  EXPECT_TRUE(IsCarriedToolFile(tool));
  EXPECT_FALSE(IsCarriedToolFile(dir / "elsewhere.exe"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace runner
