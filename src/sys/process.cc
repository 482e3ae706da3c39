#include "sys/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orv::sys {

namespace {

// posix_spawn file actions, released on every way out.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void Redirect(int fd, int target) {
    if (target < 0) {
      posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                       0);
    } else {
      posix_spawn_file_actions_adddup2(&actions_, target, fd);
    }
  }
  void CloseTheRest() { posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

Result<pid_t> Spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  if (argv.empty()) return Error("Kein Programm angegeben", ErrorCode::kInvalid);
  FileActions actions;
  actions.Redirect(STDIN_FILENO, -1);
  actions.Redirect(STDOUT_FILENO, out_fd);
  actions.Redirect(STDERR_FILENO, err_fd);
  actions.CloseTheRest();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int err = posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  if (err != 0) {
    return Error(fmt::format("„{}“ kann nicht gestartet werden: {}", argv[0], std::strerror(err)),
                 err == ENOENT ? ErrorCode::kNotFound : ErrorCode::kOther);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

Result<std::string> Output(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return ErrnoError("Pipe für " + argv.at(0));
  Result<pid_t> pid = Spawn(argv, fds[1]);
  ::close(fds[1]);
  std::string out;
  if (pid.ok()) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fds[0]);
  if (!pid.ok()) return pid.error();
  if (int status = Wait(*pid); status != 0) {
    return Error(fmt::format("{} endete mit Status {}", argv[0], status));
  }
  return out;
}

}  // namespace orv::sys
