#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace ml {

// Sets the process's file-mode creation mask while it lives and puts the one before back when it
// goes, however the scope is left. Files made in the scope are never reachable by others, not
// even between their creation and a change of their mode. The mask belongs to the process: keep
// the scope to the calls that create the files.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace ml
