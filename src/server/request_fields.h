// Reading a request's JSON object field by field, the way a typed decoder
// does: an absent or null field keeps the caller's value, and a body that is
// no object or a field of another type is refused instead of being taken as
// if it were absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "server/http.h"

namespace orv::server {

// The body as a JSON object; null counts as an empty object. Failures read
// "ungültige Anfrage: " and what was wrong (for JSON syntax, the decoder's
// own text).
Result<Json> ReadObject(const Request& req);

// The fields of one request object. The first field of the wrong type is kept
// as the error and ends the reading; fields read before it have already been
// set, so a caller that gets an error uses none of them.
class RequestFields {
 public:
  // `object` must outlive the reader; a value that is no object is refused.
  explicit RequestFields(const Json& object);

  RequestFields& Text(std::string_view key, std::string* out);
  RequestFields& Flag(std::string_view key, bool* out);
  // The same for callers that must know whether the field was given.
  RequestFields& Text(std::string_view key, std::optional<std::string>* out);
  RequestFields& Flag(std::string_view key, std::optional<bool>* out);
  // An array or an object, its elements left to the caller; *out stays
  // nullptr when the field is absent or null.
  RequestFields& List(std::string_view key, const Json** out);
  RequestFields& Object(std::string_view key, const Json** out);

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }

 private:
  // The field's value when the reading may still go on and the field is
  // present and not null.
  const Json* Field(std::string_view key) const;
  void Refuse(std::string_view key, std::string_view expected);
  // List and Object: takes the field when `fits` holds for it, refuses it
  // as not `expected` otherwise.
  RequestFields& Container(std::string_view key, bool fits(const Json&),
                           std::string_view expected, const Json** out);

  const Json& object_;
  Status status_;
};

}  // namespace orv::server
