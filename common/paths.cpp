#include "common/paths.h"

#include <vector>

namespace ml {

std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> elements;
  std::size_t leadingParents = 0;  // ".." elements that climb above a relative start
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element != "..") {
      elements.push_back(element);
    } else if (elements.size() > leadingParents) {
      elements.pop_back();
    } else if (!rooted) {
      elements.push_back(element);
      ++leadingParents;
    }
  }
  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) cleaned.push_back('/');
    cleaned.append(elements[i]);
  }
  return cleaned.empty() ? "." : cleaned;
}

std::string joinPath(std::string_view first, std::string_view second) {
  std::string joined(first);
  joined.push_back('/');
  joined.append(second);
  return cleanPath(joined);
}

std::optional<std::string_view> belowHome(std::string_view path) {
  if (!path.starts_with('~')) return std::nullopt;
  path.remove_prefix(1);
  if (!path.empty() && path.front() != '/') return std::nullopt;
  return path;
}

}  // namespace ml
