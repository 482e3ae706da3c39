#include "secret/test_keyring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <thread>

namespace orv::testing {
namespace {

constexpr char kSecrets[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";

struct Bus {
  sd_bus* bus = nullptr;
  Bus() {
    if (sd_bus_open_user(&bus) < 0) bus = nullptr;
  }
  ~Bus() { sd_bus_close_unref(bus); }
};

struct Reply {
  sd_bus_message* m = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~Reply() {
    sd_bus_message_unref(m);
    sd_bus_error_free(&error);
  }
};

bool SecretServiceOnBus() {
  Bus b;
  if (b.bus == nullptr) return false;
  Reply r;
  int has_owner = 0;
  return sd_bus_call_method(b.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameHasOwner", &r.error, &r.m, "s",
                            kSecrets) >= 0 &&
         sd_bus_message_read(r.m, "b", &has_owner) >= 0 && has_owner;
}

}  // namespace

TestKeyring::TestKeyring() {
  WriteText(dir_.Sub("bus.conf"),
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=" +
                dir_.Sub("bus") +
                "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
  bus_ = std::make_unique<Process>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + dir_.Sub("bus.conf"), "--nofork",
                               "--print-address=1"},
      std::map<std::string, std::string>{}, dir_.Sub("bus.log"));
  std::optional<std::string> address = bus_->ReadLine(std::chrono::seconds(10));
  if (!address || address->empty()) {
    ADD_FAILURE() << "dbus-daemon did not start";
    return;
  }
  address_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", *address);

  for (const char* sub : {"home", "data", "config", "cache", "run"}) {
    ::mkdir(dir_.Sub(sub).c_str(), 0700);
  }
  WriteText(dir_.Sub("password"), "test-password");
  keyring_ = std::make_unique<Process>(
      std::vector<std::string>{
          "sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets <\"$0\"",
          dir_.Sub("password")},
      std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", *address},
                                         {"HOME", dir_.Sub("home")},
                                         {"XDG_DATA_HOME", dir_.Sub("data")},
                                         {"XDG_CONFIG_HOME", dir_.Sub("config")},
                                         {"XDG_CACHE_HOME", dir_.Sub("cache")},
                                         {"XDG_RUNTIME_DIR", dir_.Sub("run")},
                                         {"DISPLAY", ""},
                                         {"WAYLAND_DISPLAY", ""}},
      dir_.Sub("keyring.log"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!SecretServiceOnBus()) {
    if (std::chrono::steady_clock::now() > deadline || keyring_->Wait(std::chrono::milliseconds(0))) {
      ADD_FAILURE() << "gnome-keyring-daemon did not appear on the bus: "
                    << ReadText(dir_.Sub("keyring.log"));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ok_ = true;
}

TestKeyring::~TestKeyring() = default;

void TestKeyring::LockDefaultCollection() {
  Bus b;
  Reply r;
  ASSERT_GE(sd_bus_call_method(b.bus, kSecrets, kServicePath, kServiceInterface, "Lock", &r.error,
                               &r.m, "ao", 1, "/org/freedesktop/secrets/aliases/default"),
            0)
      << r.error.message;
}

size_t TestKeyring::CountItems(const std::string& absolute_datadir) {
  Bus b;
  Reply r;
  int call = sd_bus_call_method(b.bus, kSecrets, kServicePath, kServiceInterface, "SearchItems",
                                &r.error, &r.m, "a{ss}", 2, "application", "Orvandelle", "datadir",
                                absolute_datadir.c_str());
  EXPECT_GE(call, 0) << r.error.message;
  if (call < 0) return 0;
  size_t count = 0;
  for (int list = 0; list < 2; ++list) {
    if (sd_bus_message_enter_container(r.m, 'a', "o") < 0) return 0;
    const char* path = nullptr;
    while (sd_bus_message_read(r.m, "o", &path) > 0) ++count;
    sd_bus_message_exit_container(r.m);
  }
  return count;
}

}  // namespace orv::testing
