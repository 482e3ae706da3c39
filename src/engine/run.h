// One answer in progress, and the fan-out of its events.
//
// A run keeps every event it emitted, encoded once, so that any number of
// listeners can join at any moment, replay from any position and then follow
// live. Listeners are woken through one-slot queues: a put never blocks the
// run, and wake-ups coalesce, so a slow listener finds one wake-up however
// many events came and catches up through a snapshot.
//
// The run is also where a waiting tool step receives the user's permission
// decision (Answer).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json.h"

namespace orv::engine {

// A queue with room for one item. Put never waits; when the slot is full a
// put is dropped (for wake-ups) or refused (for decisions).
template <typename T>
class OneSlot {
 public:
  // Stores `item` unless the slot is full; says whether it did.
  bool Put(T item) {
    {
      std::lock_guard lock(mu_);
      if (item_) return false;
      item_ = std::move(item);
    }
    cv_.notify_all();
    return true;
  }

  // Waits until an item arrives, `stop` fires or `timeout` passes; returns the
  // item or nullopt.
  std::optional<T> Take(std::stop_token stop, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, stop, timeout, [&] { return item_.has_value(); });
    std::optional<T> out = std::move(item_);
    item_.reset();
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> item_;
};

using EncodedEvent = std::shared_ptr<const std::string>;
using WakeUps = OneSlot<bool>;
using DecisionSlot = OneSlot<std::string>;

class Run {
 public:
  explicit Run(std::string chat_id) : chat_id_(std::move(chat_id)) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const std::string& ChatID() const { return chat_id_; }

  // The run's cancellation: fired by a stop of the user and when the run's
  // task ends.
  std::stop_token Token() const { return stop_.get_token(); }
  void Cancel() { stop_.request_stop(); }

  // Records one event (compact JSON, keys in ascending byte order) and wakes
  // every listener.
  void Emit(const Json& event);

  struct Snapshot {
    std::vector<EncodedEvent> events;  // from the requested index to the end
    bool done = false;
  };

  // A listener's handle: its wake-up queue and snapshots from any position.
  // Unsubscribes when destroyed.
  class Subscription {
   public:
    Subscription(std::shared_ptr<Run> run, std::shared_ptr<WakeUps> wake);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // The events from `from` (clamped to 0..count) to the end, and whether
    // the run is done.
    Snapshot Take(int64_t from) const;
    // Waits for a wake-up; false when `timeout` passed or `stop` fired first.
    bool Wait(std::stop_token stop, std::chrono::milliseconds timeout) {
      return wake_->Take(stop, timeout).has_value();
    }

   private:
    std::shared_ptr<Run> run_;
    std::shared_ptr<WakeUps> wake_;
  };

  // Subscribes a listener to `run`.
  static std::unique_ptr<Subscription> Subscribe(const std::shared_ptr<Run>& run);

  // Marks the run done and wakes every listener; the run's task calls it last.
  void Finish();

  // Registers a permission question under `id`; the tool step waits on the
  // returned slot for the decision.
  std::shared_ptr<DecisionSlot> AskPermission(const std::string& id);

  // Delivers `decision` to the tool step waiting for `id`. False when no step
  // waits for that identifier (unknown, or answered already).
  bool Answer(const std::string& id, const std::string& decision);

 private:
  const std::string chat_id_;
  std::stop_source stop_;

  mutable std::mutex mu_;  // guards the four fields below
  std::vector<EncodedEvent> events_;
  std::set<std::shared_ptr<WakeUps>> subs_;
  bool done_ = false;
  std::map<std::string, std::shared_ptr<DecisionSlot>> perms_;
};

}  // namespace orv::engine
