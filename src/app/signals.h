// The orderly end of the program on SIGTERM, SIGINT and SIGHUP.
//
// While a ShutdownSignals lives, the first of these signals no longer ends
// the process at once: it requests a stop on token(), which closes the
// window (the launcher ends the window program) or ends Wait, and main then
// runs the same shutdown as after the user closed the window. A second
// signal of the same kind ends the process at once, so that a shutdown that
// hangs cannot keep it alive.
//
// Windows has no such signals: there the console's control events take
// their place (Ctrl+C, Ctrl+Break, the console closed, log-off, shut-down);
// the process then ends with the status of an interrupted console program.
//
// One object per process, made in main before the window opens.
#pragma once

#include <stop_token>
#include <thread>

namespace orv::app {

class ShutdownSignals {
 public:
  // Installs the handlers and starts the thread that turns a signal into a
  // stop request.
  ShutdownSignals();
  // Puts the default handling back and ends that thread.
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // Stopped once a signal has arrived.
  std::stop_token token() const { return stop_.get_token(); }

  // Blocks until a signal has arrived.
  void Wait() const;

  // Call after the shutdown. When a signal asked for it, ends the process
  // by that same signal, so that whoever sent it sees it (a shell stops a
  // script on Ctrl+C only then); otherwise returns. Windows: ends it with
  // STATUS_CONTROL_C_EXIT after a control event.
  void EndAsSignalled() const;

 private:
  void Watch(std::stop_token own);

  std::stop_source stop_;
  std::jthread watcher_;  // last: ends before the rest goes
};

}  // namespace orv::app
