#include "control-plane/service/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ml::cp {

Result<std::string> readStartUpFile(const std::string& path, bool requirePrivate) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return Error{ErrorKind::unreachable, path + ": " + std::strerror(errno)};
  }
  if (!S_ISREG(status.st_mode)) return Error{ErrorKind::malformed, path + ": not a regular file"};
  if (requirePrivate && (status.st_mode & 077) != 0) {
    return Error{ErrorKind::malformed, path + ": readable by others; make it mode 0600"};
  }
  std::ifstream file(path);
  std::stringstream contents;
  contents << file.rdbuf();
  if (!file) return Error{ErrorKind::system, path + ": cannot be read"};
  return contents.str();
}

}  // namespace ml::cp
