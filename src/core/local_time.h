// The local calendar time of a moment, with the zone's offset from UTC at
// that moment; one implementation file per system.
#pragma once

#include <ctime>

namespace orv {

struct LocalTime {
  std::tm tm{};
  long utc_offset = 0;  // seconds east of UTC
};

LocalTime ToLocalTime(std::time_t secs);

}  // namespace orv
