#include "core/version.h"

namespace orv {

const char* SourceRevision() { return ORV_SOURCE_REVISION; }

}  // namespace orv
