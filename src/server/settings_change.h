// The change of settings the interface may ask for: a fixed set of keys,
// values of the right type or null, limits clamped.
#pragma once

#include "config/settings.h"
#include "core/json.h"

namespace orv::server {

// Applies the accepted keys of `request` to `settings`. A null value resets
// its field to the empty value; an empty model becomes the default one. When
// any accepted key carries a value of the wrong type, nothing changes and the
// result is false.
bool ApplySettingsChange(const Json& request, config::Settings& settings);

}  // namespace orv::server
