#include <windows.h>
#include <tlhelp32.h>

#include "support/threads.h"

namespace orv::testing {

size_t ThreadCount() {
  // The snapshot lists the threads of every process.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  size_t n = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    n += entry.th32OwnerProcessID == self;
  }
  CloseHandle(snapshot);
  return n;
}

}  // namespace orv::testing
