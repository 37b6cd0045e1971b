/*
 * Tests the name rule, the search and the refusal text for planted programs. The name and text
 * tests need no files of their own, while the fixture builds a real tree under the temporary
 * folder, since links and differently spelled paths can only be compared on disk. Each fixture
 * test gets its own tree, which is removed afterwards.
 */
#include "service/planted_programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace service {
namespace {

namespace fs = std::filesystem;

TEST(PlantedPrograms, NamesThatWindowsRunsOrLoadsAsCode) {
  for (const char* name : {"CRYPT32.dll", "helper.DLL", "tool.exe", "old.com", "saver.scr",
                           "panel.cpl", "control.ocx", "printer.drv", "driver.sys", "boot.efi",
                           "lumeport.exe.manifest", "nssm.exe.local", "x.LOCAL"}) {
    EXPECT_TRUE(IsProgramFileName(name)) << name;
  }
  // Near misses: bare words without a dot, a program extension that is not the last one, and
  // "localhost", which holds "local" but does not end in ".local".
  for (const char* name :
       {"config.json", "lumeport-status.json", "a.csv", "dll", "exe", "runner.exe.written",
        "notes.dll.txt", "lumeport-2027-01-03.log.zip", "localhost"}) {
    EXPECT_FALSE(IsProgramFileName(name)) << name;
  }
}

class PlantedProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test processes that run at the same time out of each other's trees.
    dir_ =
        fs::temp_directory_path() / ("lumeport-planted-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Makes the parent folders as needed and returns the full path. The stream is a temporary, so
  // the file is closed and on disk when the statement ends.
  fs::path Put(const fs::path& relative) {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative) << "MZ";
    return dir_ / relative;
  }

  fs::path dir_;
};

TEST_F(PlantedProgramsTest, ListsEveryProgramBelowTheFolderButItsOwnAndTheWatchedFolder) {
  const fs::path site = dir_ / "site";
  const fs::path program = Put("site/lumeport.exe");
  Put("site/nssm.exe");
  Put("site/.tmp/runner.exe");
  Put("site/.tmp/planted.dll");  // .tmp is written anew as a whole
  Put("site/import/dropped.dll");
  Put("site/config.json");
  Put("site/log/lumeport-2027-01-03.log");
  const fs::path crypt = Put("site/CRYPT32.dll");
  const fs::path deep = Put("site/Vorlagen/alt/Helper.EXE");
  const fs::path manifest = Put("site/nssm.exe.manifest");
  // The folder itself is the find; the library put into it next must not appear as a second one.
  fs::create_directories(site / "lumeport.exe.local");
  Put("site/lumeport.exe.local/bcrypt.dll");
  // Outside, reached through a link to a folder: not entered. A link named
  // like a library is one itself.
  const fs::path outside = Put("elsewhere/other.dll");
  fs::create_directory_symlink(outside.parent_path(), site / "linked");
  fs::create_symlink(outside, site / "bcrypt.dll");

  // The watched folder and the tool folder as another spelling names them.
  auto planted = PlantedPrograms(site, {program, site / "nssm.exe", site / "." / ".tmp"},
                                 site / "import" / "." / "");
  ASSERT_TRUE(planted.ok()) << planted.error();
  // Byte order within a folder puts capitals first: CRYPT32.dll, Vorlagen, bcrypt.dll,
  // lumeport.exe.local, nssm.exe.manifest. Helper.EXE stands where Vorlagen sorts, because a
  // subfolder is walked on the spot.
  EXPECT_EQ(planted.value(), (std::vector<fs::path>{crypt, deep, site / "bcrypt.dll",
                                                    site / "lumeport.exe.local", manifest}));
}

// The .tmp folder named as own does not exist here, so comparing with it fails; that must neither
// match an entry nor turn into an error.
TEST_F(PlantedProgramsTest, AFolderOfOnlyItsOwnFilesHoldsNone) {
  const fs::path program = Put("lumeport.exe");
  Put("nssm.exe");
  Put("config.json");
  auto planted =
      PlantedPrograms(dir_, {program, dir_ / "nssm.exe", dir_ / ".tmp"}, dir_ / "import");
  ASSERT_TRUE(planted.ok()) << planted.error();
  EXPECT_TRUE(planted->empty());
}

// The two paths are not created, so neither is a directory and both get "del /f". The space in "a
// b.dll" shows why the command quotes its path.
TEST(PlantedPrograms, TheRefusalNamesEachAndHowToRemoveIt) {
  const fs::path folder = fs::temp_directory_path();
  const std::string text = PlantedProgramsText({folder / "a b.dll", folder / "c.exe"});
  const std::string a = (folder / "a b.dll").string(), c = (folder / "c.exe").string();
  // The closing ";" pins the end of the list, so a third name would fail the test.
  EXPECT_NE(text.find(a + ", " + c + ";"), std::string::npos) << text;
  EXPECT_NE(text.find("del /f \"" + a + "\", del /f \"" + c + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"lumeport service -install\" again"), std::string::npos) << text;
}

}  // namespace
}  // namespace service
