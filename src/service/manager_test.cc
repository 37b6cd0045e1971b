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

platform::ServiceState Known(const std::string& state) {
  return {.installed = state != "not installed", .running = state == "running", .state = state};
}

// The service manager knows the service already: nothing in the folder is
// touched (a running service holds nssm.exe), NSSM is not run.
TEST_F(ServiceManagerTest, InstallOfAnInstalledServiceIsRefusedBeforeAnythingIsTouched) {
  for (const char* state : {"running", "stopped", "start pending"}) {
    SCOPED_TRACE(state);
    calls_.clear();
    Manager manager(logger::Logger{}, dir_, dir_, nssm::Wrapper(logger::Logger{}, Recorder()),
                    Recorder(), [&] { return Known(state); });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(manager.Install(dir_ / "import"));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("unable to install service: the service Lumeport is installed already ("),
              std::string::npos)
        << said;
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(fs::exists(dir_ / ".tmp"));
    std::ifstream nssm(nssm::kFileName);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(nssm), {}), "stand-in");
  }
}

// A service removed while it runs would run on until the next restart:
// it is stopped first, and removed only once the service manager says so.
TEST_F(ServiceManagerTest, UninstallStopsARunningServiceFirstOrRefusesNamingStop) {
  const struct Case {
    const char* name;
    std::string before;
    int looks_until_stopped;  // after the stop; -1: never
    bool removed;
    std::vector<std::string> nssm_calls;
  } cases[] = {
      {"stopped", "stopped", 0, true, {"remove"}},
      {"not installed", "not installed", 0, true, {"remove"}},
      {"running", "running", 3, true, {"stop", "remove"}},
      {"paused", "paused", 0, true, {"stop", "remove"}},
      {"never stops", "running", -1, false, {"stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    int looks_after_stop = -1;
    std::chrono::milliseconds paused{0};
    auto query = [&] {
      if (looks_after_stop < 0) return Known(c.before);
      ++looks_after_stop;
      const bool stopped = c.looks_until_stopped >= 0 && looks_after_stop > c.looks_until_stopped;
      return Known(stopped ? "stopped" : "stop pending");
    };
    auto run = [&, record = Recorder()](const fs::path& program,
                                        const std::vector<std::string>& args,
                                        const platform::ProcessOptions& options) {
      if (args.front() == "stop") looks_after_stop = 0;
      return record(program, args, options);
    };
    Manager manager(logger::Logger{}, dir_, dir_, nssm::Wrapper(logger::Logger{}, Recorder()), run,
                    query, [&](std::chrono::milliseconds wait) { paused += wait; });
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.Uninstall(), c.removed);
    const std::string said = testing::internal::GetCapturedStdout();
    std::vector<std::string> nssm_calls;
    for (const Call& call : calls_) {
      if (call.program == dir_ / "nssm.exe") nssm_calls.push_back(call.args.front());
    }
    EXPECT_EQ(nssm_calls, c.nssm_calls);
    // nssm.exe hosts a service that is still there: it stays.
    EXPECT_EQ(calls_.back().program == fs::path("powershell"), c.removed);
    if (!c.removed) {
      EXPECT_NE(said.find("unable to uninstall service: the service Lumeport does not stop (it is "
                          "stop pending); stop it with \"lumeport service -stop\""),
                std::string::npos)
          << said;
      // The stop's grace time and more, not for ever.
      EXPECT_GE(paused, std::chrono::seconds(35));
      EXPECT_LE(paused, std::chrono::seconds(60));
    }
  }
}

}  // namespace
}  // namespace service
