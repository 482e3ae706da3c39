#include "support/downloads.h"

#include "support/env.h"

namespace orv::testing {

// xdg-user-dir reads the folder names from the configuration folder in the
// home folder; a fresh home names none, and "Downloads" in it is taken.
struct ScopedDownloads::Redirect {
  ScopedEnv home;
  ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
};

ScopedDownloads::ScopedDownloads(const std::string& home)
    : path_(home + "/Downloads"), redirect_(new Redirect{ScopedEnv("HOME", home)}) {}

ScopedDownloads::~ScopedDownloads() = default;

}  // namespace orv::testing
