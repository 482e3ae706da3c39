#include "app/instance.h"

#include <thread>

#include <httplib.h>

#include "core/fs.h"
#include "core/json.h"
#include "core/native_fs.h"

namespace orv::app {

namespace {
std::string RecordPath(const std::string& data_dir) {
  return fs::Join(data_dir, "instance.json");
}
}  // namespace

std::optional<Instance> Running(const std::string& data_dir) {
  Result<std::string> text = fs::ReadFile(RecordPath(data_dir));
  if (!text.ok()) return std::nullopt;
  Result<Json> record = json::DecodeFirst(*text);
  if (!record.ok() || !record->is_object()) return std::nullopt;
  Instance found;
  json::Read(*record, "addr", &found.addr);
  json::Read(*record, "token", &found.token);
  if (found.addr.empty()) return std::nullopt;

  size_t colon = found.addr.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  int port = std::atoi(found.addr.c_str() + colon + 1);
  httplib::Client client(found.addr.substr(0, colon), port);
  // Two seconds for the whole exchange.
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(2, 0);
  client.set_write_timeout(2, 0);
  auto res = client.Post("/api/ping", {{"X-Token", found.token}}, "", "application/json");
  if (!res || res->status != 200) return std::nullopt;
  return found;
}

Result<std::optional<Instance>> FindPrimary(const std::string& data_dir, FolderClaim& claim,
                                            std::chrono::milliseconds patience) {
  if (claim.held()) return std::optional<Instance>();
  if (!claim.possible()) return Running(data_dir);
  auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (std::optional<Instance> running = Running(data_dir)) return running;
    // The holder may have ended before it served.
    if (claim.Take()) return std::optional<Instance>();
    if (std::chrono::steady_clock::now() >= give_up) {
      return Error("Orvandelle läuft bereits mit diesem Datenordner, antwortet aber nicht.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Status WriteInstance(const std::string& data_dir, const Instance& instance) {
  Json record = Json::object();
  record["addr"] = instance.addr;
  record["token"] = instance.token;
  return fs::WriteFile(RecordPath(data_dir), json::Encode(record));
}

void RemoveInstance(const std::string& data_dir) { native::Remove(RecordPath(data_dir)); }

}  // namespace orv::app
