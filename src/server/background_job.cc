// The job that runs once after start. Every step fails silently; the next one
// still runs until the shared time limit ends whatever is still waiting.
#include <chrono>

#include "server/deadline.h"
#include "server/server.h"

namespace orv::server {

void Server::RunBackgroundJob(std::stop_token stop) {
  store_.StartCleanFiles();
  Deadline deadline(stop, std::chrono::seconds(60));
  if (std::string key = APIKey(); !key.empty()) {
    (void)RefreshModels(key, deadline.token());
  }
}

}  // namespace orv::server
