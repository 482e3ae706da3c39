// The one configuration change that waits for the user's approval.
//
// A save that would start new commands parks its configuration here under a
// fresh one-time identifier; a confirmation takes it out again. The slot holds
// at most one change: a newer one replaces the older, whose identifier can no
// longer be confirmed. Taking compares the identifier in constant time and
// empties the slot in the same step, so one identifier is honoured at most
// once even when confirmations race; a change presented after its expiry is
// taken out and refused.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/constant_time.h"
#include "core/random.h"
#include "core/timefmt.h"

namespace orv::server {

template <typename Payload>
class PendingChange {
 public:
  static constexpr std::chrono::minutes kLifetime{5};

  // `now` tells the time (tests move it forward).
  explicit PendingChange(std::function<Time()> now = Clock::now) : now_(std::move(now)) {}

  // Parks `payload` under a new identifier (32 lowercase hexadecimal
  // characters from 16 random bytes) and returns the identifier.
  std::string Offer(Payload payload) {
    Entry entry{RandomHex(16), std::move(payload), now_() + kLifetime};
    std::string id = entry.id;
    std::lock_guard lock(mu_);
    entry_ = std::move(entry);
    return id;
  }

  // The parked payload when `id` is its identifier and it has not expired.
  // A matching identifier empties the slot whether or not it expired; a
  // wrong one leaves the slot as it is.
  std::optional<Payload> Take(const std::string& id) {
    std::optional<Entry> taken;
    {
      std::lock_guard lock(mu_);
      if (!entry_ || !ConstantTimeEqual(entry_->id, id)) return std::nullopt;
      taken = std::move(entry_);
      entry_.reset();
    }
    if (now_() > taken->expires) return std::nullopt;
    return std::move(taken->payload);
  }

 private:
  struct Entry {
    std::string id;
    Payload payload;
    Time expires;
  };

  const std::function<Time()> now_;
  std::mutex mu_;  // guards entry_
  std::optional<Entry> entry_;
};

}  // namespace orv::server
