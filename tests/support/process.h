// Starting a program for a test, reading its output and ending it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv::testing {

class Process {
 public:
  // Starts `argv` with the current environment plus `env` (an empty value
  // removes the variable). Standard output is readable through ReadLine.
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& stderr_path = "");
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output (without newline), or nullopt when the
  // stream ended or `timeout` passed.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Everything still to come on standard output until it closes.
  std::string ReadRest(std::chrono::milliseconds timeout);
  // The exit status, waiting up to `timeout`; nullopt if still running.
  // A process ended by a signal reports 128 + the signal number.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Kill();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace orv::testing
