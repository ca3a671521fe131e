#pragma once

// What the kernel accounts to another process, read from /proc. Figures cover every thread of
// the process.

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace ml::bench {

// A "Name:  <n> kB" line of /proc/<pid>/status, such as "VmRSS" or "VmHWM", in KiB.
std::uint64_t statusKiB(pid_t pid, std::string_view field);

// User plus system time, in clock ticks (utime + stime of /proc/<pid>/stat).
std::uint64_t cpuTicks(pid_t pid);
long ticksPerSecond();

// Page faults served without I/O: each first touch of freshly mapped memory costs one.
std::uint64_t minorFaults(pid_t pid);

// Time spent on a processor, in nanoseconds, summed over the threads' schedstat: finer than
// ticks, so that a brief wake-up still shows.
std::uint64_t runNanoseconds(pid_t pid);

// Context switches, voluntary and not, summed over the threads: each wake-up of a sleeping
// thread adds at least one.
std::uint64_t contextSwitches(pid_t pid);

// Raises this process's soft limit of open files to its hard limit and returns the new limit.
std::uint64_t raiseOpenFileLimit();

}  // namespace ml::bench
