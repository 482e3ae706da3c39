#include "store/chat.h"

#include "store/field_reader.h"

namespace orv::store {

namespace {

template <typename T>
Json ListToJson(const std::vector<T>& items) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(item.ToJson());
  return list;
}

// The record, or the reader's first error.
template <typename T>
Result<T> Finish(const FieldReader& r, T value) {
  if (!r.status().ok()) return r.status().error();
  return value;
}

}  // namespace

void Usage::Add(const Usage& other) {
  input_tokens += other.input_tokens;
  output_tokens += other.output_tokens;
  cache_creation_input_tokens += other.cache_creation_input_tokens;
  cache_read_input_tokens += other.cache_read_input_tokens;
}

Json Usage::ToJson() const {
  Json j = Json::object();
  j["input_tokens"] = input_tokens;
  j["output_tokens"] = output_tokens;
  j["cache_creation_input_tokens"] = cache_creation_input_tokens;
  j["cache_read_input_tokens"] = cache_read_input_tokens;
  return j;
}

Result<Usage> Usage::FromJson(const Json& j) {
  Usage u;
  FieldReader r(j, "Usage");
  r.Get("input_tokens", &u.input_tokens);
  r.Get("output_tokens", &u.output_tokens);
  r.Get("cache_creation_input_tokens", &u.cache_creation_input_tokens);
  r.Get("cache_read_input_tokens", &u.cache_read_input_tokens);
  return Finish(r, u);
}

Json FileRef::ToJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  j["mime"] = mime;
  j["size"] = size;
  j["kind"] = kind;
  return j;
}

Result<FileRef> FileRef::FromJson(const Json& j) {
  FileRef f;
  FieldReader r(j, "FileRef");
  r.Get("id", &f.id);
  r.Get("name", &f.name);
  r.Get("mime", &f.mime);
  r.Get("size", &f.size);
  r.Get("kind", &f.kind);
  return Finish(r, std::move(f));
}

Json Message::ToJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["role"] = role;
  json::PutIfNotEmpty(j, "text", text);
  if (!files.empty()) j["files"] = ListToJson(files);
  if (!content.empty()) j["content"] = Json(content);
  json::PutIfNotEmpty(j, "stop", stop);
  json::PutIfNotEmpty(j, "model", model);
  json::PutIfNotEmpty(j, "error", error);
  j["created"] = FormatTime(created);
  return j;
}

Result<Message> Message::FromJson(const Json& j) {
  Message m;
  FieldReader r(j, "Message");
  r.Get("id", &m.id);
  r.Get("role", &m.role);
  r.Get("text", &m.text);
  r.Get("files", &m.files);
  r.Get("content", &m.content);
  r.Get("stop", &m.stop);
  r.Get("model", &m.model);
  r.Get("error", &m.error);
  r.Get("created", &m.created);
  return Finish(r, std::move(m));
}

Json Summary::ToJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["title"] = title;
  json::PutIfNotEmpty(j, "project", project);
  if (starred) j["starred"] = true;
  j["updated"] = FormatTime(updated);
  return j;
}

Result<Summary> Summary::FromJson(const Json& j) {
  Summary s;
  FieldReader r(j, "Summary");
  r.Get("id", &s.id);
  r.Get("title", &s.title);
  r.Get("project", &s.project);
  r.Get("starred", &s.starred);
  r.Get("updated", &s.updated);
  return Finish(r, std::move(s));
}

Json SearchHit::ToJson() const {
  Json j = Summary::ToJson();
  j["snippet"] = snippet;
  return j;
}

Summary Chat::ToSummary() const { return Summary{id, title, project, starred, updated}; }

Json Chat::ToJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["title"] = title;
  json::PutIfNotEmpty(j, "project", project);
  j["model"] = model;
  if (starred) j["starred"] = true;
  j["created"] = FormatTime(created);
  j["updated"] = FormatTime(updated);
  j["usage"] = usage.ToJson();
  j["messages"] = ListToJson(messages);
  return j;
}

Result<Chat> Chat::FromJson(const Json& j) {
  Chat c;
  FieldReader r(j, "Chat");
  r.Get("id", &c.id);
  r.Get("title", &c.title);
  r.Get("project", &c.project);
  r.Get("model", &c.model);
  r.Get("starred", &c.starred);
  r.Get("created", &c.created);
  r.Get("updated", &c.updated);
  r.GetRecord("usage", &c.usage);
  r.Get("messages", &c.messages);
  return Finish(r, std::move(c));
}

Json Project::ToJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  j["description"] = description;
  j["instructions"] = instructions;
  j["files"] = ListToJson(files);
  j["created"] = FormatTime(created);
  j["updated"] = FormatTime(updated);
  return j;
}

Result<Project> Project::FromJson(const Json& j) {
  Project p;
  FieldReader r(j, "Project");
  r.Get("id", &p.id);
  r.Get("name", &p.name);
  r.Get("description", &p.description);
  r.Get("instructions", &p.instructions);
  r.Get("files", &p.files);
  r.Get("created", &p.created);
  r.Get("updated", &p.updated);
  return Finish(r, std::move(p));
}

}  // namespace orv::store
