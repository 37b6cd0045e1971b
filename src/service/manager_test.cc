#include "service/manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace service {
namespace {

namespace fs = std::filesystem;

struct Call {
  fs::path program;
  std::vector<std::string> args;
  platform::ProcessOptions options;
};

// Runs the test inside a scratch folder that already holds an nssm.exe, since
// the wrapper addresses the file relative to the working directory.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    dir_ =
        fs::temp_directory_path() / ("lumeport-manager-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    std::ofstream(nssm::kFileName) << "stand-in";
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  nssm::ProcessRunner Recorder() {
    return [this](const fs::path& program, const std::vector<std::string>& args,
                  const platform::ProcessOptions& options) -> Result<platform::ProcessResult> {
      calls_.push_back({program, args, options});
      platform::ProcessResult result;
      // NSSM's answer for a service that does not exist yet.
      if (args.front() == "status") result.exit_code = 3;
      return result;
    };
  }

  fs::path previous_, dir_;
  std::vector<Call> calls_;
};

// On Windows every service child runs without a window; NSSM is awaited, the
// deletion of nssm.exe is left running on its own.
TEST_F(ServiceManagerTest, EveryChildIsHiddenAndOnlyTheDeletionIsNotAwaited) {
  Manager manager(logger::Logger{}, dir_, dir_, nssm::Wrapper(logger::Logger{}, Recorder()),
                  Recorder());
  EXPECT_TRUE(manager.Install(dir_ / "import"));
  EXPECT_TRUE(manager.Start());
  EXPECT_TRUE(manager.Stop());
  EXPECT_TRUE(manager.Uninstall());

  ASSERT_EQ(calls_.size(), 10u);
  for (const Call& call : calls_) {
    SCOPED_TRACE(call.program.string() + " " + call.args.front());
    EXPECT_TRUE(call.options.hidden_window);
    const bool deletion = &call == &calls_.back();
    EXPECT_EQ(call.program, deletion ? fs::path("powershell") : dir_ / "nssm.exe");
    EXPECT_EQ(call.options.wait, !deletion);
  }
}

// The service would run whatever lies in the folder with the system's rights,
// and the installation protects the folder for the administrators: a folder
// that is not the program's own, or one of the system's, is refused before
// anything is written or run.
TEST_F(ServiceManagerTest, InstallIsRefusedOutsideTheProgramsOwnFolder) {
  struct Case {
    const char* name;
    fs::path working, program;
  };
  const Case cases[] = {
      {"another folder than the program's", dir_, dir_ / "elsewhere"},
      {"program folder unknown", dir_, fs::path()},
      {"file system root", "/", "/"},
      {"system folder", "/usr", "/usr"},
  };
  fs::create_directories(dir_ / "elsewhere");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    Manager manager(logger::Logger{}, c.working, c.program,
                    nssm::Wrapper(logger::Logger{}, Recorder()), Recorder());
    EXPECT_FALSE(manager.Install(dir_ / "import"));
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(fs::exists(c.working / ".tmp"));
  }
}

}  // namespace
}  // namespace service
