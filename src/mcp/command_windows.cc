// The process description of a server on Windows: the program found as the
// system's command search finds it, and a command line that the program's
// run-time library splits back into exactly the configured arguments.
#include <windows.h>

#include <optional>
#include <string_view>

#include "core/wide.h"
#include "mcp/command_windows.h"
#include "mcp/windows_helpers.h"
#include "sys/command_line.h"

namespace orv::mcp {

namespace {

std::vector<std::wstring> Split(const std::wstring& list) {
  std::vector<std::wstring> out;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(L';', start);
    std::wstring item = list.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') item = item.substr(1, item.size() - 2);
    if (!item.empty()) out.push_back(std::move(item));
    if (end == std::wstring::npos) return out;
    start = end + 1;
  }
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/' || c == L':'; }

bool HasExtension(const std::wstring& path) {
  size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  for (size_t i = dot + 1; i < path.size(); ++i) {
    if (IsSeparator(path[i])) return false;
  }
  return true;
}

bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// `file` itself when it has an extension and exists, else the first of
// `file` with an extension of PATHEXT appended that exists.
std::optional<std::wstring> FindExecutable(const std::wstring& file,
                                           const std::vector<std::wstring>& extensions) {
  if (HasExtension(file) && IsFile(file)) return file;
  for (const std::wstring& extension : extensions) {
    if (IsFile(file + extension)) return file + extension;
  }
  return std::nullopt;
}

// The full path of the program: a name with a folder part is taken as it
// is, a bare name is looked up in the folders of PATH (not in the working
// folder, which may hold anything).
std::optional<std::wstring> Resolve(const std::wstring& program) {
  if (program.empty()) return std::nullopt;
  std::vector<std::wstring> extensions = Split(EnvironmentVariable(L"PATHEXT"));
  if (extensions.empty()) extensions = {L".com", L".exe", L".bat", L".cmd"};
  std::optional<std::wstring> found;
  bool has_folder = false;
  for (wchar_t c : program) has_folder = has_folder || IsSeparator(c);
  if (has_folder) {
    found = FindExecutable(program, extensions);
  } else {
    for (const std::wstring& dir : Split(EnvironmentVariable(L"PATH"))) {
      bool ends_in_separator = dir.back() == L'\\' || dir.back() == L'/';
      found = FindExecutable(dir + (ends_in_separator ? L"" : L"\\") + program, extensions);
      if (found) break;
    }
  }
  if (!found) return std::nullopt;
  DWORD n = GetFullPathNameW(found->c_str(), 0, nullptr, nullptr);
  if (n == 0) return found;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(found->c_str(), n, full.data(), nullptr);
  full.resize(n);
  return full;
}

// Batch files run through cmd.exe, whatever the letter case of their
// extension: CreateProcess would otherwise run them through cmd.exe itself,
// without the quoting below.
bool IsBatchFile(const std::wstring& path) {
  if (path.size() <= 4) return false;
  std::wstring_view extension = std::wstring_view(path).substr(path.size() - 4);
  return CompareStringOrdinal(extension.data(), 4, L".cmd", 4, TRUE) == CSTR_EQUAL ||
         CompareStringOrdinal(extension.data(), 4, L".bat", 4, TRUE) == CSTR_EQUAL;
}

// Characters that mean nothing to cmd.exe outside quotes; any other
// character makes an argument quoted.
bool SafeForCmd(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         std::wstring_view(L"#$*+-./:?@\\_").find(c) != std::wstring_view::npos;
}

// Appends `arg` for a command line that cmd.exe reads first and the batch
// file's program then splits as above. Inside quotes cmd.exe takes & | < >
// ^ ( ) as they are; a quote is doubled instead of escaped by a backslash,
// so that cmd.exe never sees the quoting end (the run-time library reads
// two quotes inside quotes as one). Two characters cannot be passed: a
// line break ends the command, and a percent sign begins a variable, which
// cmd.exe expands even inside quotes.
Status AppendArgumentForCmd(std::wstring& line, const std::wstring& arg, bool quote) {
  if (arg.find_first_of(L"\r\n") != std::wstring::npos) {
    return Error("ein Argument mit Zeilenumbruch kann nicht an eine Stapeldatei übergeben werden",
                 ErrorCode::kInvalid);
  }
  if (arg.find(L'%') != std::wstring::npos) {
    return Error("ein Argument mit „%“ kann nicht an eine Stapeldatei übergeben werden",
                 ErrorCode::kInvalid);
  }
  quote = quote || arg.empty() || arg.back() == L'\\';
  for (wchar_t c : arg) quote = quote || !SafeForCmd(c);
  if (quote) line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      if (c == L'"') {
        line.append(backslashes, L'\\');
        line += L'"';
      }
      backslashes = 0;
    }
    line += c;
  }
  if (quote) {
    line.append(backslashes, L'\\');
    line += L'"';
  }
  return Status();
}

std::wstring SystemCmd() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
  return std::wstring(dir, n) + L"\\cmd.exe";
}

}  // namespace

Result<ProcessCommand> BuildCommand(const std::string& program, const std::vector<std::string>& args) {
  std::optional<std::wstring> path = Resolve(Wide(program));
  if (!path) return Error("Programm nicht gefunden", ErrorCode::kNotFound);
  ProcessCommand command;
  if (IsBatchFile(*path)) {
    // cmd.exe /s /c takes what lies between the first and the last quote
    // as the command.
    command.application = SystemCmd();
    command.command_line = L"cmd.exe /d /s /c \"";
    if (Status added = AppendArgumentForCmd(command.command_line, *path, true); !added.ok()) {
      return added.error();
    }
    for (const std::string& arg : args) {
      command.command_line += L' ';
      if (Status added = AppendArgumentForCmd(command.command_line, Wide(arg), false); !added.ok()) {
        return added.error();
      }
    }
    command.command_line += L'"';
    return command;
  }
  command.application = *path;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  command.command_line = sys::CommandLine(argv);
  return command;
}

}  // namespace orv::mcp
