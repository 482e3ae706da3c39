// The JSON reply and request-body functions every endpoint uses, and the
// request as the handlers see it.
#pragma once

#include <string>

#include <httplib.h>

#include "core/error.h"
#include "core/json.h"

namespace orv::server {

inline constexpr size_t kMaxBody = 8 << 20;

// One request: the parsed head from the HTTP library and, for methods that
// carry a body, the reader that streams it (the body is read only on demand).
struct Request {
  const httplib::Request& http;
  const httplib::ContentReader* reader;  // nullptr when the body was read already
  std::string path;                      // the URL path, without query
  std::string verb;                      // the method as the client sent it

  const std::string& method() const { return verb; }
  std::string Query(const char* name) const { return http.get_param_value(name); }
  std::string Header(const char* name) const { return http.get_header_value(name); }

  // The body, cut after `limit` bytes.
  std::string Body(size_t limit = kMaxBody) const;
};

// 200 with the compact JSON of `value` and one newline; no caching.
void WriteJSON(httplib::Response& res, const Json& value);
// The same for a value already encoded as json::Encode writes it: large
// answers are written straight from their records, without a document.
void WriteEncodedJSON(httplib::Response& res, std::string encoded);

// `status` with {"error": message} and one newline.
void JsonErr(httplib::Response& res, int status, const std::string& message);
inline void JsonErr(httplib::Response& res, int status, const Error& error) {
  JsonErr(res, status, error.message());
}

// The OK answer {"ok":true}.
void WriteOK(httplib::Response& res);

// Reads at most 8 MiB of the body and decodes its first JSON value.
// The error reads "ungültige Anfrage: " and the decoder's text.
Result<Json> ReadBody(const Request& req);

}  // namespace orv::server
