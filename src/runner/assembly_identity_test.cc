#include "runner/assembly_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "assets/assets.h"

namespace runner {
namespace {

std::string CarriedTool() {
  auto tool = assets::Asset("runner/runner.exe");
  EXPECT_TRUE(tool.ok());
  return tool.ok() ? tool.value() : std::string();
}

// The carried tool under the name it declares, or with that name changed in
// its string heap: the same program text under another identity.
std::string Renamed(std::string program, const std::string& from, const std::string& to) {
  const std::string needle = std::string(1, '\0') + from + std::string(1, '\0');
  const auto at = program.find(needle);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) program.replace(at + 1, from.size(), to);
  return program;
}

TEST(AssemblyIdentity, TheCarriedToolDeclaresItsNameWithoutKeyOrCulture) {
  auto identity = ReadAssemblyIdentity(CarriedTool());
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->name, "runner");
  EXPECT_EQ(identity->culture, "");
  EXPECT_EQ(identity->public_key, "");
  EXPECT_EQ(identity->version[0], 1);
}

// Another build differs in its bytes, not in its identity; another program
// under the same file name has its own.
TEST(AssemblyIdentity, OtherBytesKeepItAnotherNameChangesIt) {
  const std::string carried = CarriedTool();
  auto identity = ReadAssemblyIdentity(carried);
  ASSERT_TRUE(identity.has_value());

  auto rebuilt = ReadAssemblyIdentity(carried + std::string(512, '\0'));
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_TRUE(rebuilt->SameAs(*identity));

  auto renamed = ReadAssemblyIdentity(Renamed(carried, "runner", "rumner"));
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->name, "rumner");
  EXPECT_FALSE(renamed->SameAs(*identity));
}

TEST(AssemblyIdentity, AnythingButADotNetProgramHasNone) {
  const std::string carried = CarriedTool();
  const std::string cases[] = {
      "",
      "#!/bin/sh\nexit 0\n",
      "MZ",
      carried.substr(0, 0x200),               // headers only
      carried.substr(0, carried.size() / 2),  // cut off inside the metadata
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    EXPECT_FALSE(ReadAssemblyIdentity(bytes).has_value());
  }
}

}  // namespace
}  // namespace runner
