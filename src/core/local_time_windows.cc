#include "core/local_time.h"

namespace orv {

LocalTime ToLocalTime(std::time_t secs) {
  LocalTime out;
  localtime_s(&out.tm, &secs);
  // The local fields read as if they were UTC, less the moment itself.
  std::tm fields = out.tm;
  out.utc_offset = static_cast<long>(_mkgmtime(&fields) - secs);
  return out;
}

}  // namespace orv
