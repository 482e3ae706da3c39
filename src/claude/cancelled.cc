#include "claude/cancelled.h"

namespace orv::claude {

Error CancelledError() { return Error("Die Anfrage wurde abgebrochen.", ErrorCode::kCancelled); }

}  // namespace orv::claude
