// Building run events: JSON objects keyed by "t", keys in ascending byte
// order, every listed key present even when empty.
#pragma once

#include <map>
#include <string>

#include "core/json.h"

namespace orv::engine {

// An event of type `t` with `fields`; the keys come out sorted.
inline Json Event(const std::string& t, std::map<std::string, Json> fields = {}) {
  fields["t"] = t;
  return json::FromMap(fields);
}

}  // namespace orv::engine
