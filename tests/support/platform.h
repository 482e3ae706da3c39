// What tests need to know of the system they run on.
#pragma once

namespace orv::testing {

#ifdef _WIN32
inline constexpr bool kWindows = true;
inline constexpr char kExeSuffix[] = ".exe";
#else
inline constexpr bool kWindows = false;
inline constexpr char kExeSuffix[] = "";
#endif
// Windows protects files by access lists; there are no mode bits to check.
inline constexpr bool kPosixModes = !kWindows;

}  // namespace orv::testing
