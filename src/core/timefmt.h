// RFC 3339 timestamps as the program writes and reads them: the local zone
// offset ("Z" for UTC) and as many fraction digits as needed (up to nine).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

using Clock = std::chrono::system_clock;
using Time = Clock::time_point;

// For example "2025-03-07T14:05:09.5+01:00" or "2025-03-07T13:05:09Z".
std::string FormatTime(Time t);

// Reads an RFC 3339 timestamp; nullopt when `text` is not one.
std::optional<Time> ParseTime(std::string_view text);

// The local date and time to the second, "2025/03/07 14:05:09" (log lines).
std::string LogStamp(Time t);

}  // namespace orv
