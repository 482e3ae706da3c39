#include "server/http.h"

namespace orv::server {

std::string Request::Body(size_t limit) const {
  if (reader == nullptr) return http.body.substr(0, limit);
  std::string body;
  (*reader)([&](const char* data, size_t n) {
    size_t room = limit - body.size();
    body.append(data, std::min(n, room));
    return true;  // keep draining so the connection stays usable
  });
  return body;
}

void WriteJSON(httplib::Response& res, const Json& value) { WriteEncodedJSON(res, json::Encode(value)); }

void WriteEncodedJSON(httplib::Response& res, std::string encoded) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  encoded += '\n';
  // What set_content does, without copying the text.
  res.body = std::move(encoded);
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", "application/json; charset=utf-8");
}

void JsonErr(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  Json body = Json::object();
  body["error"] = message;
  res.set_content(json::Encode(body) + "\n", "application/json; charset=utf-8");
}

void WriteOK(httplib::Response& res) { WriteJSON(res, Json{{"ok", true}}); }

Result<Json> ReadBody(const Request& req) {
  Result<Json> value = json::DecodeFirst(req.Body());
  if (!value.ok()) return Error::Wrap(value.error(), "ungültige Anfrage: {}");
  return value;
}

}  // namespace orv::server
