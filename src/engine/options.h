// What the user chooses for one message.
#pragma once

#include <string>

#include "core/json.h"

namespace orv::engine {

struct Options {
  std::string model;  // empty: the chat's model, else the settings' model
  bool thinking = false;
  bool web_search = false;
  bool tools = false;
  std::string style;  // "kurz", "formell", "erklaerend"; anything else: no style

  // Takes the fields of `object` that have the right type.
  static Options FromJson(const Json& object);
};

}  // namespace orv::engine
