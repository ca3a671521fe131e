#include "agent/daemon/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/socket_path.h"
#include "tests/support/temp_dir.h"

namespace ml::agentd {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

class LoadConfigTest : public ::testing::Test {
 protected:
  LoadConfigTest() {
    variables_["HOME"] = home_.path();
    variables_["ML_MANAGED_CONFIG"] = machineFile();
  }

  void writeConfigFile(const std::string& contents) {
    std::filesystem::create_directories(home_ / ".marrowlinden");
    std::ofstream(home_ / ".marrowlinden/config.json") << contents;
  }

  std::string machineFile() const { return home_ / "machine/config.json"; }

  void writeMachineFile(const std::string& contents) {
    std::filesystem::create_directories(home_ / "machine");
    std::ofstream(machineFile()) << contents;
  }

  const Environment& environment() const { return variables_; }

  TempDir home_;
  Environment variables_;
};

TEST(NoTokenMessage, SaysWhereToPutOne) {
  EXPECT_EQ(noTokenMessage("/home/me/.marrowlinden/config.json"),
            "no token found — set ML_AGENT_TOKEN, or write one to "
            "/home/me/.marrowlinden/config.json (device enrollment stand-in — see config)");
}

TEST_F(LoadConfigTest, DefaultsWhenOnlyTheTokenIsGiven) {
  variables_["ML_AGENT_TOKEN"] = "env-token";
  auto config = LoadConfig(environment());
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
    auto config = LoadConfig(environment());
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
  auto config = LoadConfig(environment());
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->Token, "file-token");
  EXPECT_EQ(config->BackendURL, "http://env:2/");
  EXPECT_EQ(config->SocketPath, "/file.sock");
}

TEST_F(LoadConfigTest, ValuesAreUsedVerbatim) {
  variables_["ML_AGENT_TOKEN"] = " spaced ";
  variables_["ML_BACKEND_URL"] = "not a url";
  variables_["ML_AGENT_SOCKET"] = "relative//a.sock";
  auto config = LoadConfig(environment());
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
  auto config = LoadConfig(environment());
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
  EXPECT_FALSE(LoadConfig(environment()).ok());
  variables_["ML_AGENT_TOKEN"] = "t";
  EXPECT_TRUE(LoadConfig(environment()).ok());
}

TEST_F(LoadConfigTest, WithoutHomeTheDirectoryIsRelativeToTheWorkingDirectory) {
  for (const std::string home : {"", "unset"}) {
    if (home == "unset") {
      variables_.erase("HOME");
    } else {
      variables_["HOME"] = home;
    }
    EXPECT_EQ(daemonAgentDirectory(environment()), ".marrowlinden");
    auto config = LoadConfig(environment());
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().text, noTokenMessage(".marrowlinden/config.json"));
    variables_["ML_AGENT_TOKEN"] = "t";
    EXPECT_EQ(LoadConfig(environment())->SocketPath, ".marrowlinden/agent.sock");
    variables_.erase("ML_AGENT_TOKEN");
  }
}

TEST_F(LoadConfigTest, TheMachineFileBeatsTheEnvironmentAndTheUsersFileButLeavesTheSocket) {
  writeMachineFile(
      R"({"token":"fleet-token","backendUrl":"https://cp.corp","socketPath":"/shared.sock"})");
  writeConfigFile(R"({"token":"file-token","backendUrl":"http://file:1"})");
  variables_["ML_AGENT_TOKEN"] = "env-token";
  variables_["ML_BACKEND_URL"] = "http://env:2";
  auto config = LoadConfig(environment());
  ASSERT_TRUE(config.ok()) << config.error().text;
  EXPECT_EQ(config->Token, "fleet-token");
  EXPECT_EQ(config->BackendURL, "https://cp.corp");
  EXPECT_EQ(config->SocketPath, home_ / ".marrowlinden/agent.sock");
}

TEST_F(LoadConfigTest, WhatTheMachineFileLeavesOutComesFromTheUsualPlaces) {
  writeMachineFile(R"({"backendUrl":"https://cp.corp","token":""})");
  writeConfigFile(R"({"token":"file-token"})");
  auto config = LoadConfig(environment());
  ASSERT_TRUE(config.ok()) << config.error().text;
  EXPECT_EQ(config->Token, "file-token");
  EXPECT_EQ(config->BackendURL, "https://cp.corp");
}

TEST_F(LoadConfigTest, AMachineFileThatCannotBeReadOrParsedStopsStartUp) {
  variables_["ML_AGENT_TOKEN"] = "env-token";
  writeMachineFile(R"({"token":5})");
  auto malformed = LoadConfig(environment());
  ASSERT_FALSE(malformed.ok());
  EXPECT_THAT(malformed.error().text,
              HasSubstr("machine configuration " + machineFile() + " is malformed: "));
  EXPECT_EQ(malformed.error().kind, ErrorKind::malformed);

  std::filesystem::remove(machineFile());
  std::filesystem::create_directory(machineFile());
  auto unreadable = LoadConfig(environment());
  ASSERT_FALSE(unreadable.ok());
  EXPECT_THAT(unreadable.error().text,
              HasSubstr("machine configuration " + machineFile() + " cannot be read: "));
  EXPECT_EQ(unreadable.error().kind, ErrorKind::system);
}

TEST_F(LoadConfigTest, TheMachineFileHasAFixedPlaceUnlessMoved) {
  for (const std::string moved : {"", "unset"}) {
    if (moved == "unset") {
      variables_.erase("ML_MANAGED_CONFIG");
    } else {
      variables_["ML_MANAGED_CONFIG"] = moved;
    }
    EXPECT_EQ(managedConfigPath(environment()), kManagedConfigPath);
  }
}

}  // namespace
}  // namespace ml::agentd
