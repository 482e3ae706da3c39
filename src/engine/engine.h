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
  // A short title for a chat's first answer; never empty.
  std::string MakeTitle(const claude::Client& client, const store::Chat& chat,
                        const config::Settings& settings);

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
