#include "core/json.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/json_text.h"

namespace orv::json {

std::string Encode(const Json& value, Style style) {
  if (style == Style::kCompact) {
    std::string out;
    AppendEncoded(value, &out);
    return out;
  }
  std::string raw = value.dump(style == Style::kIndented ? 2 : -1, ' ', false,
                               Json::error_handler_t::replace);
  // Outside strings JSON never contains these three characters, so escaping
  // every occurrence in the encoded text escapes exactly those inside strings.
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// The DOM builder of the library with two additions: it refuses values nested
// deeper than kMaxDepth before they cost memory, and it keeps the parser's own
// description of a syntax error.
class BoundedDomBuilder {
 public:
  explicit BoundedDomBuilder(Json& root) : dom_(root, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return Enter() && dom_.start_object(n); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return Enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    message_ = e.what();
    // "[json.exception.parse_error.101] parse error at ...": the tag in
    // brackets means nothing to a user.
    if (message_.starts_with("[")) {
      if (size_t close = message_.find("] "); close != std::string::npos) message_.erase(0, close + 2);
    }
    return false;
  }

  const std::string& message() const { return message_; }

 private:
  bool Enter() {
    if (++depth_ <= kMaxDepth) return true;
    message_ = fmt::format("zu tief verschachtelt (mehr als {} Ebenen)", kMaxDepth);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  size_t depth_ = 0;
  std::string message_;
};

// With `whole` the value must be all of the text; without, the parse stops
// after the first complete value.
Result<Json> Decode(std::string_view text, bool whole) {
  Json value;
  BoundedDomBuilder builder(value);
  bool ok = false;
  std::string message;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, whole);
  } catch (const Json::exception& e) {
    message = e.what();
  }
  if (!ok) {
    if (message.empty()) message = builder.message();
    if (message.empty()) message = "ungültiges JSON";
    return Error(message, ErrorCode::kInvalid);
  }
  return value;
}

}  // namespace

Result<Json> DecodeFirst(std::string_view text) { return Decode(text, false); }

Result<Json> DecodeWhole(std::string_view text) { return Decode(text, true); }

bool AsInt64(const Json& value, int64_t* out) {
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
  } else if (!value.is_number_integer()) {
    return false;
  }
  *out = value.get<int64_t>();
  return true;
}

const Json* Find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool Read(const Json& object, std::string_view key, std::string* out) {
  const Json* v = Find(object, key);
  if (v == nullptr || !v->is_string()) return false;
  *out = v->get<std::string>();
  return true;
}

bool Read(const Json& object, std::string_view key, bool* out) {
  const Json* v = Find(object, key);
  if (v == nullptr || !v->is_boolean()) return false;
  *out = v->get<bool>();
  return true;
}

bool Read(const Json& object, std::string_view key, int64_t* out) {
  const Json* v = Find(object, key);
  return v != nullptr && AsInt64(*v, out);
}

bool Read(const Json& object, std::string_view key, int* out) {
  int64_t wide = 0;
  if (!Read(object, key, &wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  *out = static_cast<int>(wide);
  return true;
}

bool Read(const Json& object, std::string_view key, double* out) {
  const Json* v = Find(object, key);
  if (v == nullptr || !v->is_number()) return false;
  *out = v->get<double>();
  return true;
}

bool Read(const Json& object, std::string_view key, std::vector<std::string>* out) {
  const Json* v = Find(object, key);
  if (v == nullptr || !v->is_array()) return false;
  std::vector<std::string> items;
  for (const Json& item : *v) {
    if (!item.is_string()) return false;
    items.push_back(item.get<std::string>());
  }
  *out = std::move(items);
  return true;
}

namespace {
template <typename V, typename Check>
bool ReadMap(const Json& object, std::string_view key, std::map<std::string, V>* out,
             Check is_right_type) {
  const Json* v = Find(object, key);
  if (v == nullptr || !v->is_object()) return false;
  std::map<std::string, V> items;
  for (const auto& [k, item] : v->items()) {
    if (!is_right_type(item)) return false;
    items[k] = item.template get<V>();
  }
  *out = std::move(items);
  return true;
}
}  // namespace

bool Read(const Json& object, std::string_view key, std::map<std::string, std::string>* out) {
  return ReadMap(object, key, out, [](const Json& j) { return j.is_string(); });
}

bool Read(const Json& object, std::string_view key, std::map<std::string, bool>* out) {
  return ReadMap(object, key, out, [](const Json& j) { return j.is_boolean(); });
}

}  // namespace orv::json
