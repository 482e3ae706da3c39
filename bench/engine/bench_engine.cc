// One run emitting 100,000 text deltas to 50 listeners: events per second,
// peak memory, and the time from an emit to a waiting listener waking.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/events.h"
#include "engine/run.h"

using namespace orv;
using Steady = std::chrono::steady_clock;

int main() {
  constexpr int kEvents = 100000;
  constexpr int kListeners = 50;
  auto run = std::make_shared<engine::Run>("abcdef0123456789ab");
  std::vector<std::atomic<int64_t>> emitted_at(kEvents);
  std::vector<std::vector<int64_t>> latencies(kListeners);
  std::atomic<int> ready = 0;

  std::vector<std::thread> listeners;
  for (int l = 0; l < kListeners; ++l) {
    listeners.emplace_back([&, l] {
      auto sub = engine::Run::Subscribe(run);
      ++ready;
      std::stop_source never;
      int64_t have = 0;
      for (;;) {
        engine::Run::Snapshot snap = sub->Take(have);
        if (!snap.events.empty()) have += static_cast<int64_t>(snap.events.size());
        if (snap.done && sub->Take(have).events.empty()) return;
        if (sub->Wait(never.get_token(), std::chrono::seconds(10))) {
          int64_t now = Steady::now().time_since_epoch().count();
          if (have < kEvents) {
            int64_t sent = emitted_at[static_cast<size_t>(have)].load();
            if (sent > 0) latencies[static_cast<size_t>(l)].push_back(now - sent);
          }
        }
      }
    });
  }
  while (ready < kListeners) std::this_thread::yield();

  auto start = Steady::now();
  for (int i = 0; i < kEvents; ++i) {
    emitted_at[static_cast<size_t>(i)] = Steady::now().time_since_epoch().count();
    run->Emit(engine::Event("delta", {{"msg", "abcdef0123456789ab"},
                                      {"index", 0},
                                      {"block", nullptr},
                                      {"kind", "text"},
                                      {"text", "ein Stück Text "}}));
  }
  double emit_secs = std::chrono::duration<double>(Steady::now() - start).count();
  run->Finish();
  for (auto& t : listeners) t.join();
  double all_secs = std::chrono::duration<double>(Steady::now() - start).count();

  std::vector<int64_t> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    return all.empty() ? 0.0 : all[static_cast<size_t>(p * static_cast<double>(all.size() - 1))] / 1000.0;
  };
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("run fan-out: %d events to %d listeners\n", kEvents, kListeners);
  std::printf("  emit rate: %.0f events/s (%.3f s); all listeners done after %.3f s\n",
              kEvents / emit_secs, emit_secs, all_secs);
  std::printf("  emit to wake: median %.1f us, p99 %.1f us (%zu wake-ups)\n", pct(0.5), pct(0.99),
              all.size());
  std::printf("  peak resident memory: %.1f MiB\n", usage.ru_maxrss / 1024.0);
}
