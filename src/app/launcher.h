// Opening the interface in a window of its own.
#pragma once

#include <functional>
#include <string>

#include "core/timefmt.h"

namespace orv::app {

// When the interface last showed a sign of life; empty for a window on
// another instance, which is not watched.
using LivenessQuery = std::function<Time()>;

// Shows `url` and returns when the user has closed the window.
void OpenWindow(const std::string& url, const LivenessQuery& last_ping);

}  // namespace orv::app
