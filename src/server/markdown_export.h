// A chat as a Markdown document, for the export.
#pragma once

#include <string>

#include "core/timefmt.h"
#include "store/chat.h"

namespace orv::server {

// The title, a line naming the local export time `now` and the model, then
// each user message and each assistant answer with text. Thinking, tool
// calls, tool results and usage are left out.
std::string ExportMarkdown(const store::Chat& chat, Time now);

}  // namespace orv::server
