// Zip archives made for tests.
#pragma once

#include <string>
#include <vector>

namespace orv::testing {

struct ZipMember {
  std::string name;
  std::string bytes;          // for a link: its target
  bool symlink = false;
  bool compress = false;      // deflate instead of storing
};

// The archive's bytes, members in the given order.
std::string MakeZip(const std::vector<ZipMember>& members);

// A theme pack: "theme.json" with `json` and an icon at "icons/o.png".
std::string MakePack(const std::string& json, const std::string& icon = "PNG-Symbol");

}  // namespace orv::testing
