// Turning the result of an MCP "tools/call" into Anthropic content blocks.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "engine/tool_provider.h"

namespace orv::mcp {

// Text, image, resource and other content of `result` becomes text and image
// blocks (keys in ascending order), never an empty list; `is_error` is the
// result's own flag. Fails when the result has the wrong shape.
Result<engine::ToolOutput> ContentBlocks(const Json& result);

}  // namespace orv::mcp
