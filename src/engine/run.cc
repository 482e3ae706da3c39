#include "engine/run.h"

#include <algorithm>

namespace orv::engine {

void Run::Emit(const Json& event) {
  auto text = std::make_shared<const std::string>(json::Encode(event));
  std::lock_guard lock(mu_);
  events_.push_back(std::move(text));
  for (const auto& wake : subs_) wake->Put(true);
}

Run::Subscription::Subscription(std::shared_ptr<Run> run, std::shared_ptr<WakeUps> wake)
    : run_(std::move(run)), wake_(std::move(wake)) {}

Run::Subscription::~Subscription() {
  std::lock_guard lock(run_->mu_);
  run_->subs_.erase(wake_);
}

Run::Snapshot Run::Subscription::Take(int64_t from) const {
  std::lock_guard lock(run_->mu_);
  const auto& events = run_->events_;
  size_t start = static_cast<size_t>(std::clamp<int64_t>(from, 0, static_cast<int64_t>(events.size())));
  return {std::vector<EncodedEvent>(events.begin() + static_cast<ptrdiff_t>(start), events.end()),
          run_->done_};
}

std::unique_ptr<Run::Subscription> Run::Subscribe(const std::shared_ptr<Run>& run) {
  auto wake = std::make_shared<WakeUps>();
  {
    std::lock_guard lock(run->mu_);
    run->subs_.insert(wake);
  }
  return std::make_unique<Subscription>(run, std::move(wake));
}

void Run::Finish() {
  std::lock_guard lock(mu_);
  done_ = true;
  for (const auto& wake : subs_) wake->Put(true);
}

std::shared_ptr<DecisionSlot> Run::AskPermission(const std::string& id) {
  auto slot = std::make_shared<DecisionSlot>();
  std::lock_guard lock(mu_);
  perms_[id] = slot;
  return slot;
}

bool Run::Answer(const std::string& id, const std::string& decision) {
  std::shared_ptr<DecisionSlot> slot;
  {
    std::lock_guard lock(mu_);
    auto it = perms_.find(id);
    if (it == perms_.end()) return false;
    slot = std::move(it->second);
    perms_.erase(it);
  }
  slot->Put(decision);
  return true;
}

}  // namespace orv::engine
