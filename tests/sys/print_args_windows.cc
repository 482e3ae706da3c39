// The child of the Windows process tests. "--sleep": waits 30 seconds.
// "--stderr TEXT": writes TEXT to standard error. Otherwise writes each
// argument after the program's name as "[ARG]" on a line of its own, in
// UTF-8, as the system's parser reads the command line.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

int main() {
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc > 1 && std::wstring(argv[1]) == L"--sleep") {
    Sleep(30000);
    return 0;
  }
  bool to_stderr = argc > 2 && std::wstring(argv[1]) == L"--stderr";
  for (int i = to_stderr ? 2 : 1; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    arg.pop_back();  // the terminating zero
    std::fprintf(to_stderr ? stderr : stdout, "[%s]\n", arg.c_str());
  }
  LocalFree(argv);
  return 0;
}
