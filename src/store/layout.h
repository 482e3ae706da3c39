// The store's folders and the helpers its parts share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orv::store {

inline constexpr char kChatsDir[] = "chats";
inline constexpr char kProjectsDir[] = "projects";
inline constexpr char kFilesDir[] = "files";

// The names in `dir` except "." and ".."; empty when it cannot be listed.
std::vector<std::string> ListDir(const std::string& dir);
// The same, with the system's error when `dir` cannot be listed.
Result<std::vector<std::string>> ReadDir(const std::string& dir);

inline bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The error for an identifier that fails ValidID.
inline Error InvalidIDError() { return Error("ungültige Kennung", ErrorCode::kInvalid); }

}  // namespace orv::store
