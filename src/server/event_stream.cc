#include "server/event_stream.h"

#include <algorithm>
#include <string>

namespace orv::server {

namespace {

constexpr char kContentType[] = "application/x-ndjson";

// How long one wait lasts at most before the connection is looked at again.
constexpr std::chrono::milliseconds kCheckInterval{500};

// Writes the run's events to `sink` until the run is drained or the client
// is gone. Every pass is written as one chunk, so it reaches the client at once.
void Follow(engine::Run::Subscription& sub, int64_t from, httplib::DataSink& sink) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_ping = Clock::now() + kPingInterval;
  std::string pending;  // lines not yet written: a ping waits for the next pass
  for (;;) {
    engine::Run::Snapshot snap = sub.Take(from);
    for (const engine::EncodedEvent& event : snap.events) {
      pending += *event;
      pending += '\n';
    }
    from += static_cast<int64_t>(snap.events.size());
    if (!pending.empty()) {
      if (!sink.write(pending.data(), pending.size())) return;
      pending.clear();
    }
    // Events added just before the end arrive with the done flag; only a
    // pass that finds nothing new after it ends the stream.
    if (snap.done && snap.events.empty()) return;
    if (snap.done) continue;
    for (;;) {
      auto now = Clock::now();
      if (now >= next_ping) {
        pending += "{\"t\":\"ping\"}\n";
        while (next_ping <= now) next_ping += kPingInterval;
        break;
      }
      auto slice = std::min<Clock::duration>(kCheckInterval, next_ping - now);
      if (sub.Wait(std::stop_token(),
                   std::chrono::duration_cast<std::chrono::milliseconds>(slice) +
                       std::chrono::milliseconds(1))) {
        break;
      }
      if (!sink.is_writable()) return;
    }
  }
}

}  // namespace

void StreamEvents(httplib::Response& res, std::shared_ptr<engine::Run> run, int64_t from) {
  from = std::max<int64_t>(from, 0);
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  if (run == nullptr) {
    res.set_content("{\"t\":\"idle\"}\n", kContentType);
    return;
  }
  // Subscribed now, so the ping timer and the replay start with the request.
  std::shared_ptr<engine::Run::Subscription> sub = engine::Run::Subscribe(run);
  res.set_chunked_content_provider(kContentType, [sub, from](size_t, httplib::DataSink& sink) {
    Follow(*sub, from, sink);
    sink.done();
    return true;
  });
}

}  // namespace orv::server
