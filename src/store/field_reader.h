// Strict field-by-field decoding of the store's records.
//
// Mirrors what a typed JSON decoder does: a missing or null field keeps the
// caller's default, a field of the wrong type is an error, and the first
// error is kept while the remaining fields are still read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/timefmt.h"

namespace orv::store {

// The JSON value that is the whole of `text` (white space around it
// allowed); fails with the decoder's own description otherwise. A text read
// by fs::ReadFile or fs::ReadInto is decoded in place.
Result<Json> DecodeDocument(const std::string& text);

// The record T decoded from the whole of `text`.
template <typename T>
Result<T> DecodeRecord(const std::string& text) {
  Result<Json> j = DecodeDocument(text);
  if (!j.ok()) return j.error();
  return T::FromJson(std::move(*j));
}

class FieldReader {
 public:
  // Fails at once unless `object` is a JSON object; `record` names the record
  // in error texts.
  FieldReader(const Json& object, std::string_view record);
  // Reads a document that the caller gives up: texts, blocks and nested
  // records are moved out of it instead of copied.
  FieldReader(Json&& object, std::string_view record);

  void Get(std::string_view key, std::string* out);
  void Get(std::string_view key, bool* out);
  void Get(std::string_view key, int64_t* out);
  void Get(std::string_view key, Time* out);

  // A nested record, decoded by T::FromJson.
  template <typename T>
  void GetRecord(std::string_view key, T* out) {
    const Json* v = Field(key);
    if (v == nullptr) return;
    Result<T> r = T::FromJson(*v);
    if (r.ok()) {
      *out = std::move(r).value();
    } else if (status_.ok()) {
      status_ = r.error();
    }
  }

  // A list of records, each decoded by T::FromJson.
  template <typename T>
  void Get(std::string_view key, std::vector<T>* out) {
    const Json* v = Field(key);
    if (v == nullptr) return;
    if (!v->is_array()) return Fail(key);
    std::vector<T> items;
    items.reserve(v->size());
    for (const Json& item : *v) {
      Result<T> r = taking_ ? T::FromJson(std::move(const_cast<Json&>(item))) : T::FromJson(item);
      if (!r.ok()) {
        if (status_.ok()) status_ = r.error();
        return;
      }
      items.push_back(std::move(r).value());
    }
    *out = std::move(items);
  }

  // A list of raw JSON values, kept as they are.
  void Get(std::string_view key, std::vector<Json>* out);

  const Status& status() const { return status_; }

 private:
  FieldReader(const Json& object, std::string_view record, bool taking);
  // The field's value, or nullptr when absent, null or the object is bad.
  const Json* Field(std::string_view key) const;
  void Fail(std::string_view key);

  const Json& object_;
  const bool taking_;  // the values may be moved out of object_
  std::string record_;
  Status status_;
};

}  // namespace orv::store
