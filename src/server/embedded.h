// The interface files compiled into the program (index.html, app.js, the
// vendor libraries, ...), served read-only from memory.
#pragma once

#include <string_view>

namespace orv::server {

struct EmbeddedFile {
  std::string_view path;  // relative to the tree's root, e.g. "vendor/katex/katex.min.css"
  std::string_view data;
};

// The file at `path` (no leading "/"), or nullptr.
const EmbeddedFile* FindEmbedded(std::string_view path);

}  // namespace orv::server
