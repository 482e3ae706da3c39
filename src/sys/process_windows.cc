#include <io.h>
#include <windows.h>

#include <cstddef>
#include <map>
#include <mutex>

#include "core/wide.h"
#include "sys/command_line.h"
#include "sys/process.h"

namespace orv::sys {

namespace {

// 128 + SIGTERM, the status a stopped child reports on Linux.
constexpr UINT kStoppedStatus = 128 + 15;

// The handles of started children, by process identifier, until waited for.
std::mutex children_mu;
std::map<pid_t, HANDLE> children;

HANDLE TakeChild(pid_t pid) {
  std::lock_guard lock(children_mu);
  auto it = children.find(pid);
  if (it == children.end()) return nullptr;
  HANDLE handle = it->second;
  children.erase(it);
  return handle;
}

// The system's own text for a Windows error, without its line break.
std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text == nullptr ? L"" : text, n);
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  return message.empty() ? fmt::format("Windows-Fehler {}", error) : Narrow(message);
}

Error StartFailure(const std::string& program, DWORD error) {
  bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  return Error(fmt::format("„{}“ kann nicht gestartet werden: {}", program, SystemMessage(error)),
               missing ? ErrorCode::kNotFound : ErrorCode::kOther);
}

// An inheritable handle for one standard stream of the child: the open file
// behind the run-time descriptor `fd`, or the null device where it is -1.
class StreamHandle {
 public:
  StreamHandle(int fd, bool input) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (fd < 0) {
      handle_ = CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    } else {
      HANDLE own = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
      if (own == INVALID_HANDLE_VALUE ||
          !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &handle_, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        handle_ = INVALID_HANDLE_VALUE;
      }
    }
  }
  ~StreamHandle() {
    if (ok()) CloseHandle(handle_);
  }
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;

  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Starts the child; `suspended` holds it before its first instruction, so
// that it can be put into a job before it runs.
Result<PROCESS_INFORMATION> Start(const std::vector<std::string>& argv, int out_fd, int err_fd,
                                  bool suspended) {
  if (argv.empty()) return Error("Kein Programm angegeben", ErrorCode::kInvalid);
  StreamHandle in(-1, true), out(out_fd, false), err(err_fd, false);
  if (!in.ok() || !out.ok() || !err.ok()) return StartFailure(argv[0], GetLastError());

  // Only the three streams pass to the child, not every inheritable handle.
  HANDLE streams[] = {in.get(), out.get(), err.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<std::byte> attributes_buffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_buffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return StartFailure(argv[0], GetLastError());
  }
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams,
                                 sizeof streams, nullptr, nullptr)) {
    DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    return StartFailure(argv[0], error);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.get();
  startup.StartupInfo.hStdOutput = out.get();
  startup.StartupInfo.hStdError = err.get();
  startup.lpAttributeList = attributes;

  std::wstring line = CommandLine(argv);
  PROCESS_INFORMATION info{};
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                (suspended ? CREATE_SUSPENDED : 0);
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                nullptr, &startup.StartupInfo, &info);
  DWORD error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!started) return StartFailure(argv[0], error);
  return info;
}

pid_t Keep(const PROCESS_INFORMATION& info) {
  CloseHandle(info.hThread);
  pid_t pid = static_cast<pid_t>(info.dwProcessId);
  std::lock_guard lock(children_mu);
  children[pid] = info.hProcess;
  return pid;
}

int ExitStatus(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 127;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

}  // namespace

Result<pid_t> Spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  Result<PROCESS_INFORMATION> info = Start(argv, out_fd, err_fd, false);
  if (!info.ok()) return info.error();
  return Keep(*info);
}

Result<pid_t> SpawnTied(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  // One job for all tied children; its only handle closes when this process
  // ends, and the system then ends them.
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (j != nullptr) {
      SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return j;
  }();
  Result<PROCESS_INFORMATION> info = Start(argv, out_fd, err_fd, true);
  if (!info.ok()) return info.error();
  if (job == nullptr || !AssignProcessToJobObject(job, info->hProcess)) {
    DWORD error = GetLastError();
    TerminateProcess(info->hProcess, 127);
    CloseHandle(info->hThread);
    CloseHandle(info->hProcess);
    return StartFailure(argv[0], error);
  }
  ResumeThread(info->hThread);
  return Keep(*info);
}

int Wait(pid_t pid) {
  HANDLE process = TakeChild(pid);
  return process == nullptr ? 127 : ExitStatus(process);
}

int Wait(pid_t pid, std::stop_token stop) {
  HANDLE process = TakeChild(pid);
  if (process == nullptr) return 127;
  {
    std::stop_callback end(stop, [process] { TerminateProcess(process, kStoppedStatus); });
    WaitForSingleObject(process, INFINITE);
  }
  return ExitStatus(process);
}

Result<std::string> Output(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("Kein Programm angegeben", ErrorCode::kInvalid);
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
    return Error(fmt::format("Pipe für {}: {}", argv[0], SystemMessage(GetLastError())));
  }
  int write_fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), 0);
  Result<pid_t> pid = Spawn(argv, write_fd);
  _close(write_fd);  // the child holds its own copy
  std::string out;
  if (pid.ok()) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  }
  CloseHandle(read_end);
  if (!pid.ok()) return pid.error();
  if (int status = Wait(*pid); status != 0) {
    return Error(fmt::format("{} endete mit Status {}", argv[0], status));
  }
  return out;
}

}  // namespace orv::sys
