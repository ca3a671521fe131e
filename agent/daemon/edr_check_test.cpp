#include "agent/daemon/edr_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/captured_log.h"
#include "tests/support/temp_dir.h"

namespace ml::agentd {
namespace {

using testing::CapturedLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

class EdrCheckTest : public ::testing::Test {
 protected:
  EdrCheckTest()
      : falcond_(dir_ / "falcond"),
        falconApp_(dir_ / "Falcon.app"),
        defender_(dir_ / "Defender"),
        table_{KnownEDRPath{falcond_, "CrowdStrike Falcon"},
               KnownEDRPath{falconApp_, "CrowdStrike Falcon"},
               KnownEDRPath{defender_, "Microsoft Defender for Endpoint"}},
        logger_(log_) {}

  TempDir dir_;
  std::string falcond_, falconApp_, defender_;
  std::vector<KnownEDRPath> table_;
  CapturedLog log_;
  Logger logger_;
};

TEST_F(EdrCheckTest, NothingFoundLogsNothing) {
  EXPECT_THAT(detectKnownEDR(table_), IsEmpty());
  warnIfKnownEDRPresent(logger_, table_);
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(EdrCheckTest, OneProductIsListedInBrackets) {
  std::filesystem::create_directories(defender_);
  warnIfKnownEDRPresent(logger_, table_);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_THAT(
      log_.lines()[0],
      ::testing::EndsWith(
          " [edr-check] detected possible EDR product(s): [Microsoft Defender for Endpoint] — the "
          "accessibility hook / low-level keyboard hook this agent installs is exactly the "
          "behavior EDR "
          "heuristics are built to flag. If sends stop being intercepted or the companion is "
          "unexpectedly "
          "killed, check whether it needs to be allowlisted in the admin console for whichever of "
          "these is "
          "actually running."));
}

TEST_F(EdrCheckTest, AProductFoundAtTwoPathsIsListedTwice) {
  std::ofstream(falcond_) << "";
  std::filesystem::create_directories(falconApp_);
  EXPECT_THAT(detectKnownEDR(table_), ElementsAre("CrowdStrike Falcon", "CrowdStrike Falcon"));
  warnIfKnownEDRPresent(logger_, table_);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_THAT(
      log_.lines()[0],
      ::testing::EndsWith(" " + knownEDRWarning({"CrowdStrike Falcon", "CrowdStrike Falcon"})));
}

TEST_F(EdrCheckTest, SymbolicLinksAreFollowed) {
  std::filesystem::create_directories(dir_ / "real");
  std::filesystem::create_directory_symlink(dir_ / "real", defender_);
  std::filesystem::create_symlink(dir_ / "missing", falcond_);
  EXPECT_THAT(detectKnownEDR(table_), UnorderedElementsAre("Microsoft Defender for Endpoint"));
}

TEST(KnownEDRPathsDarwin, NamesTheMacOSLocations) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& known : knownEDRPathsDarwin) rows.emplace_back(known.path, known.product);
  EXPECT_THAT(
      rows,
      UnorderedElementsAre(
          std::pair<std::string, std::string>{"/Library/CS/falcond", "CrowdStrike Falcon"},
          std::pair<std::string, std::string>{"/Applications/Falcon.app", "CrowdStrike Falcon"},
          std::pair<std::string, std::string>{"/Library/Application Support/Microsoft/Defender",
                                              "Microsoft Defender for Endpoint"}));
}

}  // namespace
}  // namespace ml::agentd
