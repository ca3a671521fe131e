#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ml {

// The shortest path naming the same file as `path` by lexical processing alone: repeated and
// trailing separators dropped, "." elements removed, ".." elements resolved against the element
// before them. An empty path becomes ".".
std::string cleanPath(std::string_view path);

// Joins two path elements with a separator and cleans the result.
std::string joinPath(std::string_view first, std::string_view second);

// For a path that begins with "~" standing for a home directory ("~" alone or "~/…"), what
// follows the "~" ("" or "/…"); nothing for any other path, "~user/…" included.
std::optional<std::string_view> belowHome(std::string_view path);

}  // namespace ml
