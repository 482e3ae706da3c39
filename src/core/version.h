// Values fixed when the program is built.
#pragma once

namespace orv {

// The program version, reported to the interface and sent in user agents.
inline constexpr char kVersion[] = "1.1.3";

// The 40-hex source revision the program was built from.
const char* SourceRevision();

}  // namespace orv
