#include "secret/keyring_probe.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "secret/secret_service.h"

namespace orv::secret {

constexpr auto kProbeTimeout = std::chrono::seconds(2);

bool UseKeyring() {
  if (const char* off = std::getenv("ORVANDELLE_NO_KEYRING"); off != nullptr && *off != '\0') {
    return false;
  }
  std::promise<bool> answer;
  std::future<bool> usable = answer.get_future();
  // Leaving this scope requests a stop and joins, so a probe that hangs on
  // the bus ends within one of its short waits.
  std::jthread probe([answer = std::move(answer)](std::stop_token stop) mutable {
    answer.set_value(OpenSession(stop).ok());
  });
  return usable.wait_for(kProbeTimeout) == std::future_status::ready && usable.get();
}

}  // namespace orv::secret
