#include "server/request_fields.h"

#include <fmt/format.h>

namespace orv::server {

namespace {

constexpr char kNoObject[] = "ungültige Anfrage: ein JSON-Objekt wird erwartet";

}  // namespace

Result<Json> ReadObject(const Request& req) {
  Result<Json> body = ReadBody(req);
  if (!body.ok()) return body;
  if (body->is_null()) return Json::object();
  if (!body->is_object()) return Error(kNoObject, ErrorCode::kInvalid);
  return body;
}

RequestFields::RequestFields(const Json& object) : object_(object) {
  if (!object.is_object()) status_ = Error(kNoObject, ErrorCode::kInvalid);
}

const Json* RequestFields::Field(std::string_view key) const {
  if (!status_.ok()) return nullptr;
  const Json* v = json::Find(object_, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

void RequestFields::Refuse(std::string_view key, std::string_view expected) {
  status_ = Error(fmt::format("ungültige Anfrage: „{}“ muss {} sein", key, expected),
                  ErrorCode::kInvalid);
}

RequestFields& RequestFields::Text(std::string_view key, std::string* out) {
  if (const Json* v = Field(key)) {
    if (v->is_string()) {
      *out = v->get<std::string>();
    } else {
      Refuse(key, "ein Text");
    }
  }
  return *this;
}

RequestFields& RequestFields::Flag(std::string_view key, bool* out) {
  if (const Json* v = Field(key)) {
    if (v->is_boolean()) {
      *out = v->get<bool>();
    } else {
      Refuse(key, "true oder false");
    }
  }
  return *this;
}

RequestFields& RequestFields::Text(std::string_view key, std::optional<std::string>* out) {
  if (std::string value; Field(key) != nullptr && Text(key, &value).ok()) *out = std::move(value);
  return *this;
}

RequestFields& RequestFields::Flag(std::string_view key, std::optional<bool>* out) {
  if (bool value = false; Field(key) != nullptr && Flag(key, &value).ok()) *out = value;
  return *this;
}

RequestFields& RequestFields::Container(std::string_view key, bool fits(const Json&),
                                        std::string_view expected, const Json** out) {
  if (const Json* v = Field(key)) {
    if (fits(*v)) {
      *out = v;
    } else {
      Refuse(key, expected);
    }
  }
  return *this;
}

RequestFields& RequestFields::List(std::string_view key, const Json** out) {
  return Container(key, [](const Json& v) { return v.is_array(); }, "eine Liste", out);
}

RequestFields& RequestFields::Object(std::string_view key, const Json** out) {
  return Container(key, [](const Json& v) { return v.is_object(); }, "ein Objekt", out);
}

}  // namespace orv::server
