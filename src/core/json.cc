#include "core/json.h"

#include <sstream>

namespace orv::json {

std::string Encode(const Json& value, Style style) {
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

Result<Json> DecodeFirst(std::string_view text) {
  Json value;
  bool ok = true;
  std::string message;
  // sax_parse in non-strict mode stops after the first complete value.
  nlohmann::detail::json_sax_dom_parser<Json> sax(value, false);
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, false);
  } catch (const Json::exception& e) {
    ok = false;
    message = e.what();
  }
  if (!ok || sax.is_errored()) {
    if (message.empty()) message = "unexpected end of JSON input";
    return Error(message, ErrorCode::kInvalid);
  }
  return value;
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
  if (v == nullptr || !v->is_number_integer()) return false;
  *out = v->get<int64_t>();
  return true;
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
