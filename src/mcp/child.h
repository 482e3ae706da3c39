// A server's child process: launched with pipes to its standard input and
// output and its standard error into a given descriptor, waited for and
// killed. Each platform has its own implementation.
#pragma once

#include <string>

#include "core/error.h"
#include "mcp/config.h"

namespace orv::mcp {

class Child {
 public:
  // Starts `server.command` with `server.args`, a program name without a
  // slash being looked up on PATH. The child's environment is the program's
  // own with `server.env` laid over it; its working folder is the program's
  // own; its standard error goes to `stderr_fd` (-1: discarded). On Linux
  // the child is killed when the calling thread ends, so call this on a
  // thread that lives until Wait() has returned: then no child outlives the
  // program, not even when the program is killed. The error names the
  // reason, for example "Programm nicht gefunden".
  static Result<Child> Launch(const ServerConfig& server, int stderr_fd);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  // The pipe ends, for the caller to take over (and close).
  int TakeStdin();   // write end, non-blocking
  int TakeStdout();  // read end, blocking

  // Waits until the child has ended and reaps it. Returns how it ended: the
  // empty text after a normal exit with status 0, else for example
  // "Exit-Status 3" or "Signal 9".
  std::string Wait();

  // Kills the child at once (the direct child only). Safe at any time, also
  // while another thread waits, and after the child has ended.
  void Kill();

 private:
  Child(int handle, int stdin_fd, int stdout_fd)
      : handle_(handle), stdin_(stdin_fd), stdout_(stdout_fd) {}

  int handle_ = -1;  // a descriptor naming the process, never reused for another
  int stdin_ = -1;
  int stdout_ = -1;
};

}  // namespace orv::mcp
