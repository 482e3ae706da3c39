// orvandelle-standin: the stand-in API service as a program of its own.
//
//   orvandelle-standin [--port N] [--key KEY] [--pace MS] [SCRIPT.json]
//
// Prints its base URL as the first line of standard output, then serves until
// it is ended. SCRIPT.json holds responses to play first (see README.md).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/fs.h"
#include "standin.h"

namespace {

int Usage() {
  std::fprintf(stderr, "Aufruf: orvandelle-standin [--port N] [--key KEY] [--pace MS] [SKRIPT.json]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv;
  int port = 0;
  int pace = 30;
  std::string key, script_path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--key" && has_value) {
      key = argv[++i];
    } else if (arg == "--pace" && has_value) {
      pace = std::atoi(argv[++i]);
    } else if (!arg.starts_with("--") && script_path.empty()) {
      script_path = arg;
    } else {
      return Usage();
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

  standin::Standin api(port);
  if (api.port() <= 0) {
    std::fprintf(stderr, "Port %d ist nicht frei\n", port);
    return 1;
  }
  api.RequireKey(key);
  api.SetFallback(standin::DefaultAnswer(standin::milliseconds(pace)));
  if (!script_path.empty()) {
    auto text = fs::ReadFile(script_path);
    if (!text.ok()) {
      std::fprintf(stderr, "%s\n", text.error().message().c_str());
      return 1;
    }
    auto script = json::DecodeFirst(*text);
    Status s = script.ok() ? api.EnqueueScript(*script) : Status(script.error());
    if (!s.ok()) {
      std::fprintf(stderr, "%s: %s\n", script_path.c_str(), s.message().c_str());
      return 1;
    }
  }
  std::printf("%s\n", api.BaseURL().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&signals, &signal);
  return 0;
}
