#include "core/local_time.h"

namespace orv {

LocalTime ToLocalTime(std::time_t secs) {
  LocalTime out;
  localtime_r(&secs, &out.tm);
  out.utc_offset = out.tm.tm_gmtoff;
  return out;
}

}  // namespace orv
