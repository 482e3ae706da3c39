#include "server/deadline.h"

#include <condition_variable>
#include <mutex>

namespace orv::server {

Deadline::Deadline(std::stop_token parent, std::chrono::milliseconds limit)
    : on_parent_(std::move(parent), RequestStop{source_}),
      timer_([source = source_, limit](std::stop_token released) {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        // Wakes early only when the Deadline is released.
        cv.wait_for(lock, released, limit, [] { return false; });
        if (!released.stop_requested()) source.request_stop();
      }) {}

}  // namespace orv::server
