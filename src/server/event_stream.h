// The live event stream of a running answer: newline-separated JSON records.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <httplib.h>

#include "engine/run.h"

namespace orv::server {

// How often a stream sends {"t":"ping"} while it waits, counted from the
// subscription on.
inline constexpr std::chrono::seconds kPingInterval{15};

// Answers with the run's events from index `from` on (a negative one counts
// as 0), then follows the run
// live until it is done and every event has been written; without a run, the
// single line {"t":"idle"}. A client that goes away ends the stream.
void StreamEvents(httplib::Response& res, std::shared_ptr<engine::Run> run, int64_t from);

}  // namespace orv::server
