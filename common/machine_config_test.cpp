#include "common/machine_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace ml {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

class MachineConfigTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& contents, mode_t mode = 0644) {
    const std::string path = dir_ / name;
    std::ofstream(path) << contents;
    ::chmod(path.c_str(), mode);
    return path;
  }

  TempDir dir_;
  // The fixed place, owned by the user running the tests as it is by root on a Mac.
  const MachineFilePlace place_{dir_ / "fixed.json", ::geteuid()};
};

TEST_F(MachineConfigTest, NoneWithoutAFileAtTheFixedPlaceOrAVariable) {
  const auto none = loadMachineConfig(place_, {});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  const auto missingElsewhere =
      loadMachineConfig(place_, {{"ML_MANAGED_CONFIG", dir_ / "missing.json"}});
  ASSERT_TRUE(missingElsewhere.ok());
  EXPECT_FALSE(missingElsewhere->has_value());
}

TEST_F(MachineConfigTest, TheVariableNamesTheFileOnlyWhileNoneIsAtTheFixedPlace) {
  const std::string elsewhere = write("elsewhere.json", R"({"socketPath":"/elsewhere.sock"})");
  const Environment moved{{"ML_MANAGED_CONFIG", elsewhere}};
  const auto taken = loadMachineConfig(place_, moved);
  ASSERT_TRUE(taken.ok()) << taken.error().text;
  ASSERT_TRUE(taken->has_value());
  EXPECT_EQ((*taken)->path, elsewhere);
  EXPECT_EQ((*taken)->settings.SocketPath, "/elsewhere.sock");
  EXPECT_FALSE((*taken)->movedPathIgnored);

  write("fixed.json", R"({"token":"fleet","socketPath":"~/fleet.sock"})");
  const auto fixed = loadMachineConfig(place_, moved);
  ASSERT_TRUE(fixed.ok()) << fixed.error().text;
  ASSERT_TRUE(fixed->has_value());
  EXPECT_EQ((*fixed)->path, place_.path);
  EXPECT_EQ((*fixed)->settings.Token, "fleet");
  EXPECT_EQ((*fixed)->settings.SocketPath, "~/fleet.sock");
  EXPECT_TRUE((*fixed)->movedPathIgnored);

  const auto same = loadMachineConfig(place_, {{"ML_MANAGED_CONFIG", place_.path}});
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE((*same)->movedPathIgnored) << "naming the fixed place overrules nothing";
}

TEST_F(MachineConfigTest, AFileThatIsThereButCannotBeUsedIsAnErrorThatNamesIt) {
  struct Case {
    std::string label;
    std::string contents;
    mode_t mode;
    std::string error;
  };
  const Case cases[] = {
      {"malformed", R"({"token":5})", 0644, " is malformed: "},
      {"writable by its group", "{}", 0664,
       " cannot be read: writable by others than its owner (mode 0664)"},
      {"not readable", "{}", 0000, " cannot be read: "},
  };
  for (const auto& c : cases) {
    if (c.mode == 0000 && ::geteuid() == 0) continue;  // root reads any file
    write("fixed.json", c.contents, c.mode);
    const auto refused = loadMachineConfig(place_, {});
    ASSERT_FALSE(refused.ok()) << c.label;
    EXPECT_THAT(refused.error().text, HasSubstr("machine configuration " + place_.path + c.error))
        << c.label;
  }

  std::filesystem::remove(place_.path);
  ASSERT_EQ(::mkfifo(place_.path.c_str(), 0644), 0);
  const auto fifo = loadMachineConfig(place_, {});
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().text,
            "machine configuration " + place_.path + " cannot be read: not a regular file");
}

TEST_F(MachineConfigTest, TheFixedFileMustBeItsOwnersAndANamedOneTheUsersOrItsOwners) {
  write("fixed.json", "{}");
  const MachineFilePlace rootsPlace{place_.path, place_.owner + 1};
  const auto foreign = loadMachineConfig(rootsPlace, {});
  ASSERT_FALSE(foreign.ok());
  EXPECT_THAT(foreign.error().text, HasSubstr(" cannot be read: owned by user "));

  const std::string elsewhere = write("elsewhere.json", "{}");
  const MachineFilePlace nothingThere{dir_ / "none.json", place_.owner + 1};
  const auto named = loadMachineConfig(nothingThere, {{"ML_MANAGED_CONFIG", elsewhere}});
  ASSERT_TRUE(named.ok()) << named.error().text;
  EXPECT_EQ((*named)->path, elsewhere);
}

}  // namespace
}  // namespace ml
