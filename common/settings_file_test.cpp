/*
 * Checks readSettingsFile against real files in a temporary directory: what it returns for a good
 * file, and which error kind or text it gives for one that is missing, too large, not regular,
 * foreign or writable by others. The tests share a fixture whose write() makes config.json and
 * returns its path, so a call to it can be passed straight to the reader.
 */
#include "common/settings_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace ml {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

class SettingsFile : public ::testing::Test {
 protected:
  // Each call rewrites the same config.json. The mode is set by chmod after the write because the
  // umask cuts the mode of a new file: under 022, a request for 0666 would end as 0644.
  std::string write(const std::string& contents, mode_t mode = 0644) {
    const std::string path = dir_ / "config.json";
    std::ofstream(path) << contents;
    ::chmod(path.c_str(), mode);
    return path;
  }

  TempDir dir_;
  // The effective user, who owns the files that write() makes.
  const std::array<uid_t, 1> me_{::geteuid()};
};

TEST_F(SettingsFile, IsReadWholeUpToItsBound) {
  EXPECT_EQ(readSettingsFile(write(R"({"token":"t"})")).value(), R"({"token":"t"})");
  // Exactly 65536 bytes, the last size accepted; the case with one byte more is refused below.
  const std::string largest(kMaxSettingsFileBytes, ' ');
  EXPECT_EQ(readSettingsFile(write(largest)).value(), largest);
}

TEST_F(SettingsFile, AFileThatIsNotThereIsUnreachable) {
  const auto missing = readSettingsFile(dir_ / "none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::unreachable);
}

// Each of these would once have held the start-up (a FIFO forever, /dev/zero until memory ran
// out) or been read whatever it was; now each fails at once, on the open descriptor.
TEST_F(SettingsFile, WhatIsNotASmallRegularFileIsRefusedWithoutWaiting) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string zero = dir_ / "zero";
  std::filesystem::create_symlink("/dev/zero", zero);
  std::filesystem::create_directory(dir_ / "directory");
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {fifo, "not a regular file"},
      {zero, "not a regular file"},
      {dir_ / "directory", "not a regular file"},
      {write(std::string(kMaxSettingsFileBytes + 1, ' ')), "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    const auto read = readSettingsFile(c.path);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error(), (Error{ErrorKind::malformed, c.reason})) << c.path;
  }
}

TEST_F(SettingsFile, WithOwnersGivenItMustBeTheirsAndWritableByItsOwnerAlone) {
  EXPECT_TRUE(readSettingsFile(write("{}", 0644), me_).ok());
  EXPECT_TRUE(readSettingsFile(write("{}", 0600), me_).ok());
  EXPECT_TRUE(readSettingsFile(write("{}", 0666)).ok()) << "a user's file is not checked so";

  // Neither id is the file's owner; the expected text names only the first of the two.
  const std::array<uid_t, 2> others{me_[0] + 1, me_[0] + 2};
  const auto foreign = readSettingsFile(write("{}"), others);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().text, "owned by user " + std::to_string(me_[0]) + ", not by user " +
                                      std::to_string(others[0]));

  // Group and others may write in turn: 0664 and 0620 let the group, the latter without letting it
  // read, and 0646 lets others.
  for (const mode_t mode : {0664, 0646, 0620}) {
    const auto writable = readSettingsFile(write("{}", mode), me_);
    ASSERT_FALSE(writable.ok()) << mode;
    EXPECT_THAT(writable.error().text, HasSubstr("writable by others than its owner (mode 0"));
  }
}

}  // namespace
}  // namespace ml
