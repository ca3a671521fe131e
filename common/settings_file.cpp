#include "common/settings_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/owned_fd.h"

namespace ml {
namespace {

Error tooLarge() {
  return Error{ErrorKind::malformed, fmt::format("larger than {} bytes", kMaxSettingsFileBytes)};
}

Error systemError(int error) {
  return Error{error == ENOENT ? ErrorKind::unreachable : ErrorKind::system, std::strerror(error)};
}

Result<void> check(const struct stat& status, std::span<const uid_t> owners) {
  if (!S_ISREG(status.st_mode)) return Error{ErrorKind::malformed, "not a regular file"};
  if (static_cast<std::size_t>(status.st_size) > kMaxSettingsFileBytes) return tooLarge();
  if (owners.empty()) return {};
  if (std::ranges::find(owners, status.st_uid) == owners.end()) {
    return Error{ErrorKind::malformed,
                 fmt::format("owned by user {}, not by user {}", status.st_uid, owners.front())};
  }
  // Group-writable counts too: a file of root's group "staff" on a Mac is every user's to write.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error{
        ErrorKind::malformed,
        fmt::format("writable by others than its owner (mode {:04o})", status.st_mode & 07777)};
  }
  return {};
}

}  // namespace

Result<std::string> readSettingsFile(const std::string& path, std::span<const uid_t> owners) {
  const OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return systemError(errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return systemError(errno);
  if (auto checked = check(status, owners); !checked) return checked.error();

  // The size was checked, but the file may grow while it is read: one byte past the bound is
  // enough to know.
  std::string contents(kMaxSettingsFileBytes + 1, '\0');
  std::size_t received = 0;
  while (received < contents.size()) {
    const ssize_t got = ::read(file.get(), contents.data() + received, contents.size() - received);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return systemError(errno);
    if (got == 0) break;
    received += static_cast<std::size_t>(got);
  }
  if (received > kMaxSettingsFileBytes) return tooLarge();
  contents.resize(received);
  return contents;
}

}  // namespace ml
