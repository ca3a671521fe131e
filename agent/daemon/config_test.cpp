#include "agent/daemon/config.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "agent/daemon/log_lines.h"
#include "common/socket_path.h"
#include "tests/support/temp_dir.h"

namespace ml::agentd {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

class LoadConfigTest : public ::testing::Test {
 protected:
  LoadConfigTest() { variables_["HOME"] = home_.path(); }

  Result<Config> load() const { return LoadConfig(place_, variables_); }

  void writeConfigFile(const std::string& contents) {
    std::filesystem::create_directories(home_ / ".marrowlinden");
    std::ofstream(home_ / ".marrowlinden/config.json") << contents;
  }

  std::string machineFile() const { return home_ / "machine/config.json"; }

  void writeMachineFile(const std::string& contents) {
    std::filesystem::create_directories(home_ / "machine");
    std::ofstream(machineFile()) << contents;
    ::chmod(machineFile().c_str(), 0644);
  }

  TempDir home_;
  // The fixed place, owned by the user running the tests as it is by root on a Mac.
  const MachineFilePlace place_{machineFile(), ::geteuid()};
  Environment variables_;
};

TEST(NoTokenMessage, SaysWhereToPutOne) {
  EXPECT_EQ(noTokenMessage("/home/me/.marrowlinden/config.json"),
            "no token found — set ML_AGENT_TOKEN, or write one to "
            "/home/me/.marrowlinden/config.json (device enrollment stand-in — see config)");
}

TEST_F(LoadConfigTest, DefaultsWhenOnlyTheTokenIsGiven) {
  variables_["ML_AGENT_TOKEN"] = "env-token";
  auto config = load();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->Token, "env-token");
  EXPECT_EQ(config->BackendURL, "http://127.0.0.1:4001");
  EXPECT_EQ(config->SocketPath, home_ / ".marrowlinden/agent.sock");
  EXPECT_EQ(config->CaFile, "") << "the system's authorities";
}

// The authorities are read as the URL is, but a machine file that names the control plane also
// decides them: a user's own authority would let a proxy of theirs answer in its place.
TEST_F(LoadConfigTest, TheCaFileIsTheMachineFilesWhereItNamesTheControlPlane) {
  struct Case {
    std::string label;
    std::optional<std::string> machine;   // the machine file's contents, when there is one
    std::string user;                     // the user's file
    std::optional<std::string> variable;  // ML_CA_FILE
    std::string expected;
  };
  const Case cases[] = {
      {"user's file", std::nullopt, R"({"caFile":"/user.pem"})", std::nullopt, "/user.pem"},
      {"environment", std::nullopt, R"({"caFile":"/user.pem"})", "/env.pem", "/env.pem"},
      {"empty variable", std::nullopt, R"({"caFile":"/user.pem"})", "", "/user.pem"},
      {"machine's alone", R"({"caFile":"/machine.pem"})", "{}", "/env.pem", "/machine.pem"},
      {"machine's URL and authorities", R"({"backendUrl":"https://cp","caFile":"/machine.pem"})",
       R"({"caFile":"/user.pem"})", "/env.pem", "/machine.pem"},
      {"machine's URL, the system's authorities", R"({"backendUrl":"https://cp"})",
       R"({"caFile":"/user.pem"})", "/env.pem", ""},
  };
  variables_["ML_AGENT_TOKEN"] = "t";
  for (const auto& c : cases) {
    std::filesystem::remove(machineFile());
    if (c.machine) writeMachineFile(*c.machine);
    writeConfigFile(c.user);
    variables_.erase("ML_CA_FILE");
    if (c.variable) variables_["ML_CA_FILE"] = *c.variable;
    auto config = load();
    ASSERT_TRUE(config.ok()) << c.label << ": " << config.error().text;
    EXPECT_EQ(config->CaFile, c.expected) << c.label;
  }
}

TEST_F(LoadConfigTest, EnvironmentBeatsFileBeatsDefaultAndEmptyVariablesCountAsUnset) {
  writeConfigFile(
      R"({"token":"file-token","backendUrl":"http://file:1","socketPath":"/file.sock"})");
  variables_["ML_AGENT_TOKEN"] = "";
  variables_["ML_BACKEND_URL"] = "http://env:2/";
  variables_["ML_AGENT_SOCKET"] = "";
  auto config = load();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->Token, "file-token");
  EXPECT_EQ(config->BackendURL, "http://env:2/");
  EXPECT_EQ(config->SocketPath, "/file.sock");
}

TEST_F(LoadConfigTest, ValuesAreUsedVerbatim) {
  variables_["ML_AGENT_TOKEN"] = " spaced ";
  variables_["ML_BACKEND_URL"] = "not a url";
  variables_["ML_AGENT_SOCKET"] = "relative//a.sock";
  auto config = load();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->Token, " spaced ");
  EXPECT_EQ(config->BackendURL, "not a url");
  EXPECT_EQ(config->SocketPath, "relative//a.sock");
}

struct FileCase {
  std::string label;
  std::string contents;
  std::optional<std::string> token;  // nothing: the file is ignored and start-up has no token
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.label;
}

class ConfigFile : public LoadConfigTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ConfigFile, IsDecodedLeniently) {
  writeConfigFile(GetParam().contents);
  auto config = load();
  if (GetParam().token) {
    ASSERT_TRUE(config.ok()) << config.error().text;
    EXPECT_EQ(config->Token, *GetParam().token);
  } else {
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(),
              (Error{ErrorKind::malformed, noTokenMessage(home_ / ".marrowlinden/config.json")}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ConfigFile,
    ::testing::Values(
        FileCase{"plain", R"({"token":"t"})", "t"},
        FileCase{"capitalisedKey", R"({"Token":"T"})", "T"},
        FileCase{"unknownAndNullMembers", R"({"token":"t","backendUrl":null,"extra":[1]})", "t"},
        FileCase{"wrongTypeElsewhere", R"({"token":"t","socketPath":5})", std::nullopt},
        FileCase{"notAnObject", R"(["t"])", std::nullopt},
        FileCase{"notJson", "token=t", std::nullopt},
        FileCase{"trailingData", R"({"token":"t"} {})", std::nullopt},
        FileCase{"nullDocument", "null", std::nullopt}),
    [](const auto& info) { return info.param.label; });

TEST_F(LoadConfigTest, AnUnreadableFileIsIgnored) {
  std::filesystem::create_directories(home_ / ".marrowlinden/config.json");  // a directory
  EXPECT_FALSE(load().ok());
  variables_["ML_AGENT_TOKEN"] = "t";
  EXPECT_TRUE(load().ok());
}

TEST_F(LoadConfigTest, WithoutHomeTheDirectoryIsRelativeToTheWorkingDirectory) {
  for (const std::string home : {"", "unset"}) {
    if (home == "unset") {
      variables_.erase("HOME");
    } else {
      variables_["HOME"] = home;
    }
    EXPECT_EQ(daemonAgentDirectory(variables_), ".marrowlinden");
    auto config = load();
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().text, noTokenMessage(".marrowlinden/config.json"));
    variables_["ML_AGENT_TOKEN"] = "t";
    EXPECT_EQ(load()->SocketPath, ".marrowlinden/agent.sock");
    variables_.erase("ML_AGENT_TOKEN");
  }
}

TEST_F(LoadConfigTest, TheMachineFileBeatsTheEnvironmentAndTheUsersFile) {
  writeMachineFile(
      R"({"token":"fleet-token","backendUrl":"https://cp.corp","socketPath":"~/fleet.sock"})");
  writeConfigFile(
      R"({"token":"file-token","backendUrl":"http://file:1","socketPath":"/file.sock"})");
  variables_["ML_AGENT_TOKEN"] = "env-token";
  variables_["ML_BACKEND_URL"] = "http://env:2";
  variables_["ML_AGENT_SOCKET"] = "/env.sock";
  auto config = load();
  ASSERT_TRUE(config.ok()) << config.error().text;
  EXPECT_EQ(config->Token, "fleet-token");
  EXPECT_EQ(config->BackendURL, "https://cp.corp");
  EXPECT_EQ(config->SocketPath, home_ / "fleet.sock");
}

TEST_F(LoadConfigTest, TheStartUpSaysWhereTheSocketPathCameFromAndWhatWasOverruled) {
  const std::string fromMachine = fmt::format(message::kSocketFromMachineFile, machineFile());
  const std::string variableIgnored = fmt::format(message::kSocketVariableIgnored, machineFile());
  struct Case {
    std::string label;
    std::optional<std::string> machine;
    std::string user;
    std::optional<std::string> variable;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no machine file: the start-up line says it all",
       std::nullopt,
       R"({"socketPath":"/f.sock"})",
       "/env.sock",
       {}},
      {"the machine file",
       R"({"socketPath":"/m.sock"})",
       R"({"socketPath":"/f.sock"})",
       std::nullopt,
       {fromMachine}},
      {"the machine file over the variable",
       R"({"socketPath":"/m.sock"})",
       "{}",
       "/env.sock",
       {fromMachine, variableIgnored}},
      {"a machine file without a socket over the variable",
       "{}",
       "{}",
       "/env.sock",
       {std::string(message::kSocketByDefault), variableIgnored}},
  };
  variables_["ML_AGENT_TOKEN"] = "t";
  for (const auto& c : cases) {
    std::filesystem::remove(machineFile());
    if (c.machine) writeMachineFile(*c.machine);
    writeConfigFile(c.user);
    variables_.erase("ML_AGENT_SOCKET");
    if (c.variable) variables_["ML_AGENT_SOCKET"] = *c.variable;
    auto config = load();
    ASSERT_TRUE(config.ok()) << c.label << ": " << config.error().text;
    EXPECT_EQ(settingsSourceLines(*config), c.lines) << c.label;
  }

  std::filesystem::remove(machineFile());
  const std::string elsewhere = home_ / "elsewhere.json";
  std::ofstream(elsewhere) << R"({"socketPath":"/elsewhere.sock"})";
  ::chmod(elsewhere.c_str(), 0644);
  variables_["ML_MANAGED_CONFIG"] = elsewhere;
  auto moved = load();
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->SocketPath, "/elsewhere.sock") << "nothing at the fixed place";
  writeMachineFile("{}");
  auto overruled = load();
  ASSERT_TRUE(overruled.ok());
  EXPECT_EQ(overruled->SocketPath, home_ / ".marrowlinden/agent.sock");
  EXPECT_THAT(settingsSourceLines(*overruled),
              ElementsAre(fmt::format(message::kMovedMachineConfigIgnored, machineFile()),
                          std::string(message::kSocketByDefault), variableIgnored));
}

TEST_F(LoadConfigTest, WhatTheMachineFileLeavesOutComesFromTheUsualPlaces) {
  writeMachineFile(R"({"backendUrl":"https://cp.corp","token":""})");
  writeConfigFile(R"({"token":"file-token"})");
  auto config = load();
  ASSERT_TRUE(config.ok()) << config.error().text;
  EXPECT_EQ(config->Token, "file-token");
  EXPECT_EQ(config->BackendURL, "https://cp.corp");
}

TEST_F(LoadConfigTest, AMachineFileThatCannotBeReadOrParsedStopsStartUp) {
  variables_["ML_AGENT_TOKEN"] = "env-token";
  writeMachineFile(R"({"token":5})");
  auto malformed = load();
  ASSERT_FALSE(malformed.ok());
  EXPECT_THAT(malformed.error().text,
              HasSubstr("machine configuration " + machineFile() + " is malformed: "));
  EXPECT_EQ(malformed.error().kind, ErrorKind::malformed);

  std::filesystem::remove(machineFile());
  std::filesystem::create_directory(machineFile());
  auto unreadable = load();
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().text,
            "machine configuration " + machineFile() + " cannot be read: not a regular file");
}

}  // namespace
}  // namespace ml::agentd
