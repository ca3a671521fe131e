#pragma once

// Runs a program as a child process with an environment, a working directory and standard
// error of the test's choosing.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ml::testing {

struct ChildOptions {
  std::vector<std::string> arguments;              // after the program's name
  std::map<std::string, std::string> environment;  // the whole environment of the child
  std::string workingDirectory = ".";
  std::string standardErrorFile;   // where standard error goes
  std::string standardOutputFile;  // where standard output goes; inherited when empty
  std::string standardInputFile = "/dev/null";
  std::optional<rlimit> openFilesLimit;  // set before the program starts
};

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const ChildOptions& options)
      : stderrFile_(options.standardErrorFile) {
    std::vector<std::string> environment;
    for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int err = ::open(options.standardErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = ::open(options.standardInputFile.c_str(), O_RDONLY);
      if (err < 0 || in < 0 || ::dup2(err, STDERR_FILENO) < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
          ::chdir(options.workingDirectory.c_str()) != 0) {
        ::_exit(127);
      }
      if (!options.standardOutputFile.empty()) {
        const int out =
            ::open(options.standardOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
      }
      if (options.openFilesLimit) ::setrlimit(RLIMIT_NOFILE, &*options.openFilesLimit);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  ~ChildProcess() {
    if (!exitStatus_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  void signal(int number) const { ::kill(pid_, number); }

  // The exit status, or -1 when the child was ended by a signal. A child that does not end
  // within a generous limit is killed, which fails the test instead of hanging it.
  int waitForExit() {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      if (const auto status = exitStatusIfEnded()) return *status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    exitStatus_ = -1;
    return -1;
  }

  // The exit status as `waitForExit` gives it once the child has ended; nothing while it runs.
  std::optional<int> exitStatusIfEnded() {
    int status = 0;
    if (!exitStatus_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitStatus_;
  }

  std::string standardError() const {
    std::ifstream file(stderrFile_);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
  }

  // Waits until standard error holds `text`; false when the child ended first.
  bool waitForOutput(const std::string& text) {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      if (standardError().find(text) != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return standardError().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  std::string stderrFile_;
  std::optional<int> exitStatus_;
};

}  // namespace ml::testing
