// How an uploaded file is judged: images and PDF by their first bytes, then
// Word documents and text by name and content.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orv::store {

// The name as the store keeps it: backslashes read as slashes, only the last
// path element, trailing slashes ignored; "." when nothing is left.
std::string BaseName(std::string_view name);

// What the store keeps of an upload.
struct Classified {
  std::string kind;     // "image", "pdf" or "text"
  std::string mime;
  std::string content;  // the bytes requests will use (UTF-8 for text)
};

// Judges `content` uploaded as `name` (already a base name); fails with
// "Word-Datei konnte nicht gelesen werden" or the unsupported-format message.
Result<Classified> Classify(std::string_view name, std::string_view content);

}  // namespace orv::store
