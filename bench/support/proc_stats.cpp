#include "bench/support/proc_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ml::bench {
namespace {

std::string procPath(pid_t pid) {
  return "/proc/" + std::to_string(pid);
}

std::ifstream openOrThrow(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  return file;
}

// The value of a "Name: <n>" line, in the units the file uses.
std::uint64_t statusValue(const std::string& path, std::string_view field) {
  auto file = openOrThrow(path);
  for (std::string line; std::getline(file, line);) {
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1));
    }
  }
  throw std::runtime_error(std::string(field) + " missing from " + path);
}

std::vector<std::string> threadDirectories(pid_t pid) {
  std::vector<std::string> threads;
  for (const auto& entry : std::filesystem::directory_iterator(procPath(pid) + "/task")) {
    threads.push_back(entry.path().string());
  }
  return threads;
}

// Fields of /proc/<pid>/stat, numbered from 1 as proc(5) numbers them.
constexpr std::size_t kMinorFaults = 10;
constexpr std::size_t kUserTime = 14;
constexpr std::size_t kSystemTime = 15;

std::uint64_t statField(pid_t pid, std::size_t number) {
  auto file = openOrThrow(procPath(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold spaces and parentheses; the fields after it do not.
  constexpr std::size_t kFirstAfterName = 3;
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string value;
  for (std::size_t field = kFirstAfterName; field <= number; ++field) fields >> value;
  return std::stoull(value);
}

}  // namespace

std::uint64_t statusKiB(pid_t pid, std::string_view field) {
  return statusValue(procPath(pid) + "/status", field);
}

std::uint64_t cpuTicks(pid_t pid) {
  return statField(pid, kUserTime) + statField(pid, kSystemTime);
}

std::uint64_t minorFaults(pid_t pid) {
  return statField(pid, kMinorFaults);
}

long ticksPerSecond() {
  return ::sysconf(_SC_CLK_TCK);
}

std::uint64_t runNanoseconds(pid_t pid) {
  std::uint64_t total = 0;
  for (const auto& thread : threadDirectories(pid)) {
    std::uint64_t onProcessor = 0;
    openOrThrow(thread + "/schedstat") >> onProcessor;
    total += onProcessor;
  }
  return total;
}

std::uint64_t contextSwitches(pid_t pid) {
  std::uint64_t total = 0;
  for (const auto& thread : threadDirectories(pid)) {
    total += statusValue(thread + "/status", "voluntary_ctxt_switches") +
             statusValue(thread + "/status", "nonvoluntary_ctxt_switches");
  }
  return total;
}

std::uint64_t raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit failed");
  return limit.rlim_cur;
}

}  // namespace ml::bench
