#include <windows.h>

#include <atomic>

#include "app/signals.h"
#include "core/log.h"

namespace orv::app {

namespace {

constexpr DWORD kNone = ~DWORD{0};

// Shared with the handler, which the system calls on a thread of its own.
std::atomic<DWORD> g_received{kNone};  // the first control event
std::atomic<std::stop_source*> g_stop{nullptr};
HANDLE g_shut_down = nullptr;  // set once the shutdown has run

const char* Name(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return "Strg+C";
    case CTRL_BREAK_EVENT: return "Strg+Untbr";
    case CTRL_CLOSE_EVENT: return "Konsole geschlossen";
    case CTRL_LOGOFF_EVENT: return "Abmeldung";
    default: return "Herunterfahren";
  }
}

BOOL WINAPI OnControl(DWORD event) {
  DWORD none = kNone;
  // A second event takes the default way: the process ends at once.
  if (!g_received.compare_exchange_strong(none, event)) return FALSE;
  log::Printf("Steuerereignis „{}“ erhalten – Orvandelle wird beendet", Name(event));
  if (std::stop_source* stop = g_stop.load()) stop->request_stop();
  // After closing, log-off and shut-down the system ends the process as
  // soon as this returns: the shutdown gets the few seconds it allows.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    WaitForSingleObject(g_shut_down, 4000);
  }
  return TRUE;
}

}  // namespace

ShutdownSignals::ShutdownSignals() {
  g_shut_down = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_stop.store(&stop_);
  if (!SetConsoleCtrlHandler(OnControl, TRUE)) {
    log::Printf("Kein geordnetes Ende bei Steuerereignissen: Fehler {}", GetLastError());
  }
}

ShutdownSignals::~ShutdownSignals() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  g_stop.store(nullptr);
}

void ShutdownSignals::EndAsSignalled() const {
  if (g_received.load() == kNone) return;
  SetEvent(g_shut_down);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace orv::app
