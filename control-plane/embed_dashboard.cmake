# Writes OUTPUT, a C++ source that holds the files FILES (under DIRECTORY) as the table returned
# by ml::cp::dashboardFiles(). Each byte becomes a \x escape, so no content can end the literal.
set(entries "")
foreach(name IN LISTS FILES)
  file(READ "${DIRECTORY}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(APPEND entries "    {\"${name}\", std::string_view(\"${escaped}\", ${size})},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from control-plane/dashboard/ by embed_dashboard.cmake.
#include \"control-plane/server/dashboard.h\"

namespace ml::cp {

std::span<const DashboardFile> dashboardFiles() {
  static constexpr DashboardFile kFiles[] = {
${entries}  };
  return kFiles;
}

}  // namespace ml::cp
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
