// The assistant engine: at most one answer per chat at a time, each a Run on
// a thread of its own that streams the answer into the chat and reports every
// step as an event.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "claude/client.h"
#include "config/settings.h"
#include "core/error.h"
#include "engine/options.h"
#include "engine/run.h"
#include "engine/tool_provider.h"
#include "store/store.h"

namespace orv::engine {

// Returns the API key current at the moment of the call; empty: no key.
using KeySource = std::function<std::string()>;

class Engine;

// A chat held for one answer. While it lives, every other Start or Reserve of
// the chat is refused, so its holder may write the chat before the answer
// begins without another answer slipping in. Dropping it without Begin frees
// the chat again.
class Reservation {
 public:
  Reservation(Reservation&& other) noexcept
      : engine_(std::exchange(other.engine_, nullptr)), run_(std::move(other.run_)) {}
  Reservation& operator=(Reservation&&) = delete;
  ~Reservation();

 private:
  friend class Engine;
  Reservation(Engine* engine, std::shared_ptr<Run> run) : engine_(engine), run_(std::move(run)) {}

  Engine* engine_;  // null once begun or moved from
  std::shared_ptr<Run> run_;
};

class Engine {
 public:
  // `wait` is handed to every API client (tests pass one that does not sleep).
  Engine(store::Store& store, config::Store& settings, ToolProvider& tools, KeySource key,
         claude::WaitFunc wait = claude::WaitUnlessStopped);
  // Stops every run and waits until their threads have ended.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts answering the chat's newest input in the background. Fails with
  // "In diesem Chat läuft bereits eine Antwort." while the chat has a run.
  Result<std::shared_ptr<Run>> Start(const std::string& chat_id, const Options& options);
  // Holds the chat for an answer that Begin starts later; fails like Start.
  // A reserved chat counts as running.
  Result<Reservation> Reserve(const std::string& chat_id);
  // Starts the reserved answer in the background.
  std::shared_ptr<Run> Begin(Reservation reservation, const Options& options);
  // Whether an answer to `chat` could begin: a key is set and the request
  // messages can be built (every attachment is there, something is left to
  // answer). The error is the one the run would report.
  Status CanAnswer(const store::Chat& chat) const;
  // The chat's run, or nullptr.
  std::shared_ptr<Run> Running(const std::string& chat_id) const;
  // Cancels the chat's run, if any.
  void Stop(const std::string& chat_id);

 private:
  // The answer loop: the body of a run's thread.
  void Answer(Run& run, const Options& options);
  // One tool call with the user's permission; see tool_step.cc.
  ToolOutput RunTool(Run& run, const std::map<std::string, Tool>& tools,
                     const std::string& tool_use_id, const std::string& name, const Json& input);
  // A short title for a chat's first answer; never empty. A stop of the run
  // gives up the request and takes the fallback title.
  std::string MakeTitle(std::stop_token stop, const claude::Client& client,
                        const store::Chat& chat, const config::Settings& settings);
  // Frees a chat reserved but not begun.
  void Release(const std::shared_ptr<Run>& run);
  // The chat's project, or none when it has none or it cannot be read.
  std::optional<store::Project> ChatProject(const store::Chat& chat) const;

  friend class Reservation;

  static constexpr char kNoKey[] =
      "Kein API-Schlüssel eingetragen. Bitte in den Einstellungen hinterlegen.";

  store::Store& store_;
  config::Store& settings_;
  ToolProvider& tools_;
  const KeySource key_;
  const claude::WaitFunc wait_;

  mutable std::mutex mu_;  // guards runs_ and threads_
  std::condition_variable threads_done_;
  std::map<std::string, std::shared_ptr<Run>> runs_;
  int threads_ = 0;  // run threads still going
};

}  // namespace orv::engine
