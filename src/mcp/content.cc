#include "mcp/content.h"

#include "core/text.h"

namespace orv::mcp {

namespace {

Json TextBlock(std::string text) {
  Json block = Json::object();
  block["text"] = std::move(text);
  block["type"] = "text";
  return block;
}

Json ImageBlock(const std::string& media_type, const std::string& data) {
  Json source = Json::object();
  source["data"] = data;
  source["media_type"] = media_type;
  source["type"] = "base64";
  Json block = Json::object();
  block["source"] = std::move(source);
  block["type"] = "image";
  return block;
}

bool Displayable(const std::string& mime) {
  return mime == "image/png" || mime == "image/jpeg" || mime == "image/gif" ||
         mime == "image/webp";
}

bool IsTextOrNull(const Json* v) { return v == nullptr || v->is_null() || v->is_string(); }

Error Shape(const char* what) {
  return Error(std::string("Ungültiges Ergebnis des Werkzeugs: ") + what, ErrorCode::kInvalid);
}

std::string Text(const Json& object, std::string_view key) {
  std::string out;
  json::Read(object, key, &out);
  return out;
}

}  // namespace

Result<engine::ToolOutput> ContentBlocks(const Json& result) {
  if (!result.is_object()) return Shape("kein JSON-Objekt");
  const Json* content = json::Find(result, "content");
  const Json* is_error = json::Find(result, "isError");
  if (content != nullptr && !content->is_null() && !content->is_array()) {
    return Shape("„content“ ist keine Liste");
  }
  if (is_error != nullptr && !is_error->is_null() && !is_error->is_boolean()) {
    return Shape("„isError“ ist kein Wahrheitswert");
  }

  engine::ToolOutput out;
  if (content != nullptr && content->is_array()) {
    for (const Json& item : *content) {
      if (!item.is_object()) return Shape("ein Inhalt ist kein Objekt");
      for (const char* key : {"type", "text", "data", "mimeType"}) {
        if (!IsTextOrNull(json::Find(item, key))) return Shape("ein Inhalt hat ein falsches Feld");
      }
      const std::string type = Text(item, "type");
      if (type == "text") {
        std::string text = Text(item, "text");
        if (!text.empty()) out.blocks.push_back(TextBlock(std::move(text)));
      } else if (type == "image") {
        const std::string mime = Text(item, "mimeType");
        out.blocks.push_back(Displayable(mime)
                                 ? ImageBlock(mime, Text(item, "data"))
                                 : TextBlock("[Bild im Format " + mime + " – nicht darstellbar]"));
      } else if (type == "resource") {
        const Json* resource = json::Find(item, "resource");
        std::string uri, text;
        if (resource != nullptr && IsTextOrNull(json::Find(*resource, "uri")) &&
            IsTextOrNull(json::Find(*resource, "text"))) {
          json::Read(*resource, "uri", &uri);
          json::Read(*resource, "text", &text);
        }
        out.blocks.push_back(TextBlock(TrimSpace(uri + "\n" + text)));
      } else {
        out.blocks.push_back(TextBlock("[" + type + "]"));
      }
    }
  }
  if (out.blocks.empty()) {
    const Json* structured = json::Find(result, "structuredContent");
    if (structured != nullptr && !structured->is_null()) {
      out.blocks.push_back(TextBlock(json::Encode(*structured)));
    }
  }
  if (out.blocks.empty()) out.blocks.push_back(TextBlock("(kein Inhalt)"));
  if (is_error != nullptr && is_error->is_boolean()) out.is_error = is_error->get<bool>();
  return out;
}

}  // namespace orv::mcp
