#include "store/field_reader.h"

#include <fmt/format.h>

#include "store/fast_json.h"

namespace orv::store {

Result<Json> DecodeDocument(const std::string& text) {
  if (Json value; TryDecodeWhole(text, &value)) return value;
  return json::DecodeWhole(text);
}

FieldReader::FieldReader(const Json& object, std::string_view record)
    : FieldReader(object, record, false) {}

FieldReader::FieldReader(Json&& object, std::string_view record) : FieldReader(object, record, true) {}

FieldReader::FieldReader(const Json& object, std::string_view record, bool taking)
    : object_(object), taking_(taking), record_(record) {
  if (!object.is_object()) {
    status_ = Error(fmt::format("{} ist kein JSON-Objekt", record_), ErrorCode::kInvalid);
  }
}

const Json* FieldReader::Field(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const Json* v = json::Find(object_, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

void FieldReader::Fail(std::string_view key) {
  if (status_.ok()) {
    status_ = Error(fmt::format("{}: ungültiger Wert für „{}“", record_, key), ErrorCode::kInvalid);
  }
}

void FieldReader::Get(std::string_view key, std::string* out) {
  const Json* v = Field(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Fail(key);
  if (taking_) {
    *out = std::move(const_cast<Json*>(v)->get_ref<std::string&>());
  } else {
    *out = v->get<std::string>();
  }
}

void FieldReader::Get(std::string_view key, bool* out) {
  const Json* v = Field(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return Fail(key);
  *out = v->get<bool>();
}

void FieldReader::Get(std::string_view key, int64_t* out) {
  const Json* v = Field(key);
  if (v == nullptr) return;
  if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX)) {
    *out = v->get<int64_t>();
    return;
  }
  Fail(key);
}

void FieldReader::Get(std::string_view key, Time* out) {
  const Json* v = Field(key);
  if (v == nullptr) return;
  std::optional<Time> t;
  if (v->is_string()) t = ParseTime(v->get_ref<const std::string&>());
  if (!t) return Fail(key);
  *out = *t;
}

void FieldReader::Get(std::string_view key, std::vector<Json>* out) {
  const Json* v = Field(key);
  if (v == nullptr) return;
  if (!v->is_array()) return Fail(key);
  if (taking_) {
    *out = std::move(const_cast<Json*>(v)->get_ref<Json::array_t&>());
  } else {
    *out = std::vector<Json>(v->begin(), v->end());
  }
}

}  // namespace orv::store
