// A one-slot queue for the answer to one request: the reading task (or the
// exit watcher) puts at most one answer, the caller waits for it, for a
// deadline, or for its stop token. Putting never blocks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/error.h"
#include "core/json.h"

namespace orv::mcp {

// The answer to a request: the `result` member, or an error.
using Answer = Result<Json>;

class AnswerSlot {
 public:
  void Put(Answer answer) {
    {
      std::lock_guard lock(mu_);
      if (answer_) return;
      answer_.emplace(std::move(answer));
    }
    ready_.notify_one();
  }

  // The answer, or nullopt when `stop` fired or `deadline` passed first.
  std::optional<Answer> Wait(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    ready_.wait_until(lock, stop, deadline, [&] { return answer_.has_value(); });
    return std::move(answer_);
  }

 private:
  std::mutex mu_;
  std::condition_variable_any ready_;
  std::optional<Answer> answer_;
};

}  // namespace orv::mcp
