#include "app/signals.h"

#include <condition_variable>
#include <mutex>

namespace orv::app {

void ShutdownSignals::Wait() const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, token(), [] { return false; });
}

}  // namespace orv::app
