#include "engine/engine.h"

#include <thread>

namespace orv::engine {

Engine::Engine(store::Store& store, config::Store& settings, ToolProvider& tools, KeySource key,
               claude::WaitFunc wait)
    : store_(store), settings_(settings), tools_(tools), key_(std::move(key)), wait_(std::move(wait)) {}

Engine::~Engine() {
  std::unique_lock lock(mu_);
  for (auto& [id, run] : runs_) run->Cancel();
  threads_done_.wait(lock, [&] { return threads_ == 0; });
}

Result<std::shared_ptr<Run>> Engine::Start(const std::string& chat_id, const Options& options) {
  auto run = std::make_shared<Run>(chat_id);
  {
    std::lock_guard lock(mu_);
    if (runs_.contains(chat_id)) return Error("In diesem Chat läuft bereits eine Antwort.");
    runs_[chat_id] = run;
    ++threads_;
  }
  std::thread([this, run, options] {
    Answer(*run, options);
    {
      std::lock_guard lock(mu_);
      runs_.erase(run->ChatID());
    }
    run->Cancel();
    run->Finish();
    std::lock_guard lock(mu_);
    if (--threads_ == 0) threads_done_.notify_all();
  }).detach();
  return run;
}

std::shared_ptr<Run> Engine::Running(const std::string& chat_id) const {
  std::lock_guard lock(mu_);
  auto it = runs_.find(chat_id);
  return it == runs_.end() ? nullptr : it->second;
}

void Engine::Stop(const std::string& chat_id) {
  if (std::shared_ptr<Run> run = Running(chat_id)) run->Cancel();
}

}  // namespace orv::engine
