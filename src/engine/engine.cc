#include "engine/engine.h"

#include <thread>

#include "engine/messages.h"

namespace orv::engine {

namespace {

constexpr char kAlreadyRunning[] = "In diesem Chat läuft bereits eine Antwort.";

}  // namespace

Reservation::~Reservation() {
  if (engine_ != nullptr) engine_->Release(run_);
}

Engine::Engine(store::Store& store, config::Store& settings, ToolProvider& tools, KeySource key,
               claude::WaitFunc wait)
    : store_(store), settings_(settings), tools_(tools), key_(std::move(key)), wait_(std::move(wait)) {}

Engine::~Engine() {
  std::unique_lock lock(mu_);
  for (auto& [id, run] : runs_) run->Cancel();
  threads_done_.wait(lock, [&] { return threads_ == 0; });
}

Result<Reservation> Engine::Reserve(const std::string& chat_id) {
  auto run = std::make_shared<Run>(chat_id);
  std::lock_guard lock(mu_);
  if (runs_.contains(chat_id)) return Error(kAlreadyRunning);
  runs_[chat_id] = run;
  return Reservation(this, std::move(run));
}

void Engine::Release(const std::shared_ptr<Run>& run) {
  {
    std::lock_guard lock(mu_);
    if (auto it = runs_.find(run->ChatID()); it != runs_.end() && it->second == run) runs_.erase(it);
  }
  // A listener that joined meanwhile ends with no events.
  run->Cancel();
  run->Finish();
}

std::shared_ptr<Run> Engine::Begin(Reservation reservation, const Options& options) {
  reservation.engine_ = nullptr;
  std::shared_ptr<Run> run = std::move(reservation.run_);
  {
    std::lock_guard lock(mu_);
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

Result<std::shared_ptr<Run>> Engine::Start(const std::string& chat_id, const Options& options) {
  Result<Reservation> reservation = Reserve(chat_id);
  if (!reservation.ok()) return reservation.error();
  return Begin(std::move(*reservation), options);
}

std::optional<store::Project> Engine::ChatProject(const store::Chat& chat) const {
  if (chat.project.empty()) return std::nullopt;
  Result<store::Project> project = store_.GetProject(chat.project);
  if (!project.ok()) return std::nullopt;
  return std::move(*project);
}

Status Engine::CanAnswer(const store::Chat& chat) const {
  if (key_().empty()) return Error(kNoKey);
  Result<std::vector<claude::Message>> messages = BuildMessages(store_, chat, ChatProject(chat));
  if (!messages.ok()) return messages.error();
  return Status::OK();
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
