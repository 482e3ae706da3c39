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

// Whether the Windows build runs under Wine rather than on Windows: for the
// few places where Wine falls short of Windows, which a test then names.
bool RunsUnderWine();

}  // namespace orv::testing
