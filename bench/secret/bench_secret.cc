// Times of key storage: key.bin alone, a real keyring on a private session
// bus, and the probe's give-up time on a bus that never answers.
//
// Without a session bus of its own the program runs itself again under
// dbus-run-session with gnome-keyring-daemon unlocked in a temporary home, so
// the desktop's own keyring is never touched.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "secret/secret.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orv-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void Report(const char* what, int runs, const std::function<void()>& step) {
  auto start = Clock::now();
  for (int i = 0; i < runs; ++i) step();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
  std::printf("%-42s %10.3f ms per call (%d calls)\n", what, ms, runs);
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_secret: %s failed\n", what);
    std::exit(1);
  }
}

int RunInPrivateSession(char* self) {
  std::string home = MakeTempDir();
  ::mkdir((home + "/run").c_str(), 0700);
  std::string script =
      "printf bench | gnome-keyring-daemon --unlock "
      "--components=secrets >/dev/null && exec \"$0\"";
  ::setenv("ORV_BENCH_PRIVATE_SESSION", "1", 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
  ::unsetenv("ORVANDELLE_NO_KEYRING");
  std::string command = "dbus-run-session -- sh -c '" + script + "' '" + self + "'";
  int status = std::system(command.c_str());
  std::filesystem::remove_all(home);
  return status == 0 ? 0 : 1;
}

}  // namespace

int main(int, char** argv) {
  if (std::getenv("ORV_BENCH_PRIVATE_SESSION") == nullptr) return RunInPrivateSession(argv[0]);

  std::string tmp = MakeTempDir();
  std::string dir = tmp + "/data";
  const std::string key = "sk-ant-api03-" + std::string(95, 'x');

  // The keyring daemon registers on the bus shortly after it forks away.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (orv::secret::Where(dir).find("Schlüsselbund deines") == std::string::npos) {
    Check(Clock::now() < deadline, "waiting for the keyring");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Report("keyring: Where (one probe)", 50, [&] { orv::secret::Where(dir); });
  Report("keyring: Save", 50, [&] { Check(orv::secret::Save(dir, key).ok(), "Save"); });
  Report("keyring: Load", 50, [&] { Check(orv::secret::Load(dir).ok(), "Load"); });
  Check(orv::secret::Save(dir, "").ok(), "remove");

  ::setenv("ORVANDELLE_NO_KEYRING", "1", 1);
  Report("key.bin: Save", 200, [&] { Check(orv::secret::Save(dir, key).ok(), "Save"); });
  Report("key.bin: Load", 200, [&] { Check(orv::secret::Load(dir).ok(), "Load"); });
  Check(orv::secret::Save(dir, "").ok(), "remove");
  ::unsetenv("ORVANDELLE_NO_KEYRING");

  // A socket that accepts and never answers: the probe must give up.
  int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = tmp + "/silent";
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  Check(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(silent, 16) == 0,
        "silent socket");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
  Report("silent bus: Where (probe gives up)", 3, [&] { orv::secret::Where(dir); });
  ::close(silent);

  std::filesystem::remove_all(tmp);
  return 0;
}
