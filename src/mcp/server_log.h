// The log file of one server: what the child writes to its standard error,
// copied into the file up to a limit, so that a server that writes without
// end cannot fill the disk. Every launch begins a fresh file.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "mcp/pipe_io.h"

namespace orv::mcp {

class ServerLog {
 public:
  // Opens `path` (created with mode 0600, emptied), making its folder with
  // mode 0700 when missing. Without a file, Note and Pump do nothing.
  ServerLog(const std::string& path, size_t limit);
  ~ServerLog();
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  bool open() const { return fd_ >= 0; }

  // Copies `from` (the child's standard error) into the file until the
  // stream ends or `wake` is woken; beyond the limit the rest is read and
  // dropped, with one line saying so. Closes the file at the end.
  void Pump(const Pipe& from, const Wakeup& wake);

  // Adds one line of the program's own, for example why it stopped the
  // server.
  void Note(std::string_view line);

 private:
  void Append(std::string_view bytes);

  std::mutex mu_;
  int fd_ = -1;
  const size_t limit_;
  size_t written_ = 0;
  bool cut_ = false;
};

}  // namespace orv::mcp
