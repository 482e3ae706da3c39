// The single-instance record "instance.json": where the primary instance of a
// data folder listens, so that a second start only opens a window on it.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace orv::app {

struct Instance {
  std::string addr;   // "127.0.0.1:PORT"
  std::string token;  // 32 lowercase hexadecimal characters

  std::string URL() const { return "http://" + addr + "/?t=" + token; }
};

// The instance serving `data_dir`, when its record can be read and its server
// answers a ping within two seconds with status 200.
std::optional<Instance> Running(const std::string& data_dir);

// Writes the record (compact JSON, no trailing newline, mode 0600).
Status WriteInstance(const std::string& data_dir, const Instance& instance);

// Removes the record; a failure is ignored.
void RemoveInstance(const std::string& data_dir);

}  // namespace orv::app
