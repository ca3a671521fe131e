/*
 * Creates a directory path from the top down: makeDirectories recurses through parentDirectory
 * until it meets a level that exists, then makes the others as the calls return.
 */
#include "common/directories.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ml {
namespace {

Error mkdirError(const std::string& directory, int error) {
  return Error{ErrorKind::system, fmt::format("mkdir {}: {}", directory, std::strerror(error))};
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string parentDirectory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  // With a trailing slash only the slash goes: "a/b/" gives "a/b".
  return path.substr(0, slash);
}

Result<void> makeDirectories(const std::string& directory) {
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return {};
    return mkdirError(directory, ENOTDIR);
  }
  const std::string parent = parentDirectory(directory);
  // "/" and "." are their own parents, which ends the recursion.
  if (parent != directory) {
    if (auto made = makeDirectories(parent); !made) return made;
  }
  if (::mkdir(directory.c_str(), 0700) == 0) return {};
  // Saved now because the stat in isDirectory may overwrite errno.
  const int error = errno;
  if (isDirectory(directory)) return {};  // made meanwhile by someone else
  return mkdirError(directory, error);
}

}  // namespace ml
