// Chats, search, sending and repeating answers, the event stream and the
// Markdown export.
#include <algorithm>
#include <charconv>
#include <optional>
#include <span>

#include "core/text.h"
#include "server/event_stream.h"
#include "server/markdown_export.h"
#include "server/request_fields.h"
#include "server/server.h"

namespace orv::server {

namespace {

// `from` as the client sent it; missing, not a number or negative counts as 0.
int64_t ReadFrom(const std::string& text) {
  int64_t from = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), from);
  if (err != std::errc() || end != text.data() + text.size()) return 0;
  return std::max<int64_t>(from, 0);
}

// The body as an object for routes that ignore a body they cannot decode.
Json ObjectOrEmpty(const Request& req) {
  Result<Json> body = ReadObject(req);
  return body.ok() ? std::move(*body) : Json::object();
}

// The chat routes' answer {"chat": ...}, with "running" when given, encoded
// straight from the record: a long chat is many megabytes.
std::string ChatAnswer(const store::Chat& chat, std::optional<bool> running = std::nullopt) {
  std::string out = "{\"chat\":";
  store::AppendEncoded(chat, &out);
  if (running) out += *running ? ",\"running\":true" : ",\"running\":false";
  out += '}';
  return out;
}

// The query parameter `last`, a count of newest messages to answer with:
// nothing when absent, false when it is not a positive number.
bool ReadLast(const Request& req, std::optional<size_t>* last) {
  const std::string text = req.Query("last");
  if (text.empty()) return true;
  size_t count = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (err != std::errc() || end != text.data() + text.size() || count == 0) return false;
  *last = count;
  return true;
}

// ChatAnswer; with `last`, only that many of the newest messages and "more"
// saying whether older ones exist (a long chat's page keeps its own copies
// of those).
std::string NewestAnswer(store::Chat& chat, std::optional<size_t> last,
                         std::optional<bool> running = std::nullopt, bool more = false) {
  if (!last) return ChatAnswer(chat, running);
  std::vector<store::Message>& messages = chat.messages;
  if (messages.size() > *last) {
    messages.erase(messages.begin(), messages.end() - static_cast<ptrdiff_t>(*last));
    more = true;
  }
  std::string out = ChatAnswer(chat, running);
  out.insert(out.size() - 1, more ? ",\"more\":true" : ",\"more\":false");
  return out;
}

// The chat as a send or retry needs it: with `last`, only that many of its
// newest messages (a long chat is not read whole for a change at its end),
// else whole.
Result<store::ChatTail> LoadNewest(const store::Store& store, const std::string& id,
                                   std::optional<size_t> last) {
  if (last) return store.GetChatTail(id, *last);
  Result<store::Chat> chat = store.GetChat(id);
  if (!chat.ok()) return chat.error();
  return store::ChatTail{std::move(*chat), false};
}

// Replaces the newest messages of *loaded by the whole chat, for a change
// that reaches further back.
Status LoadWhole(const store::Store& store, const std::string& id, store::ChatTail* loaded) {
  Result<store::Chat> chat = store.GetChat(id);
  if (!chat.ok()) return chat.error();
  loaded->chat = std::move(*chat);
  loaded->more = false;
  return Status::OK();
}

// Removes messages from the end until a user message is the last one;
// returns how many.
size_t DropAfterLastQuestion(std::vector<store::Message>* messages) {
  size_t dropped = 0;
  for (; !messages->empty() && messages->back().role != "user"; ++dropped) messages->pop_back();
  return dropped;
}

// The options of a send or retry body; defaults when absent.
engine::Options ReadOptions(const Json* options) {
  return options == nullptr ? engine::Options() : engine::Options::FromJson(*options);
}

}  // namespace

void Server::HandleListChats(const Request&, httplib::Response& res) {
  Json out = Json::array();
  for (const store::Summary& summary : store_.Chats()) out.push_back(summary.ToJson());
  WriteJSON(res, out);
}

void Server::HandleCreateChat(const Request& req, httplib::Response& res) {
  Json body = ObjectOrEmpty(req);
  store::Chat chat;
  json::Read(body, "project", &chat.project);
  json::Read(body, "model", &chat.model);
  if (!store::ValidID(chat.project)) chat.project.clear();
  if (chat.model.empty()) chat.model = settings_.Get().model;
  chat.id = store::NewID();
  chat.created = chat.updated = Clock::now();
  if (Status saved = store_.SaveChat(chat); !saved.ok()) return JsonErr(res, 500, saved.error());
  WriteJSON(res, chat.ToJson());
}

void Server::HandleSearch(const Request& req, httplib::Response& res) {
  Json out = Json::array();
  for (const store::SearchHit& hit : store_.Search(req.Query("q"))) out.push_back(hit.ToJson());
  WriteJSON(res, out);
}

void Server::HandleChat(const Request& req, httplib::Response& res, const Entity& entity) {
  const std::string& method = req.method();
  const std::string& sub = entity.sub;
  if (sub.empty() && method == "GET") return GetChat(req, res, entity.id);
  if (sub.empty() && method == "PATCH") return ChangeChat(req, res, entity.id);
  if (sub.empty() && method == "DELETE") return DeleteChat(res, entity.id);
  if (sub == "send" && method == "POST") return SendMessage(req, res, entity.id);
  if (sub == "retry" && method == "POST") return RetryAnswer(req, res, entity.id);
  if (sub == "stop" && method == "POST") {
    engine_.Stop(entity.id);
    return WriteOK(res);
  }
  if (sub == "events" && method == "GET") {
    return StreamEvents(res, engine_.Running(entity.id), ReadFrom(req.Query("from")));
  }
  if (sub == "permission" && method == "POST") return AnswerPermission(req, res, entity.id);
  if (sub == "export" && method == "GET") return ExportChat(res, entity.id);
  JsonErr(res, 404, "unbekannt");
}

// With `last`, only the newest messages, read from the file's end: a long
// chat opens with them while the page loads the rest.
void Server::GetChat(const Request& req, httplib::Response& res, const std::string& id) {
  std::optional<size_t> last;
  if (!ReadLast(req, &last)) return JsonErr(res, 400, "ungültige Anzahl");
  const bool running = engine_.Running(id) != nullptr;
  if (!last) {
    Result<store::Chat> chat = store_.GetChat(id);
    if (!chat.ok()) return JsonErr(res, 404, chat.error());
    return WriteEncodedJSON(res, ChatAnswer(*chat, running));
  }
  Result<store::ChatTail> tail = store_.GetChatTail(id, *last);
  if (!tail.ok()) return JsonErr(res, 404, tail.error());
  WriteEncodedJSON(res, NewestAnswer(tail->chat, last, running, tail->more));
}

void Server::ChangeChat(const Request& req, httplib::Response& res, const std::string& id) {
  Result<Json> body = ReadObject(req);
  if (!body.ok()) return JsonErr(res, 400, body.error());
  std::optional<std::string> title, project, model;
  std::optional<bool> starred;
  RequestFields fields(*body);
  fields.Text("title", &title).Flag("starred", &starred).Text("project", &project);
  if (!fields.Text("model", &model).ok()) return JsonErr(res, 400, fields.status().error());
  // One step against the saves of a running answer and against deletion.
  bool found = false;
  Result<store::Chat> chat = store_.UpdateChat(id, [&](store::Chat& c) {
    found = true;
    if (title) c.title = TrimSpace(*title);
    if (starred) c.starred = *starred;
    if (project && (project->empty() || store::ValidID(*project))) c.project = *project;
    if (model) c.model = *model;
    return Status::OK();
  });
  if (!chat.ok()) return JsonErr(res, found ? 500 : 404, chat.error());
  std::string out;
  store::AppendEncoded(*chat, &out);
  WriteEncodedJSON(res, std::move(out));
}

void Server::DeleteChat(httplib::Response& res, const std::string& id) {
  engine_.Stop(id);
  if (Status deleted = store_.DeleteChat(id); !deleted.ok()) {
    return JsonErr(res, 500, deleted.error());
  }
  WriteOK(res);
}

void Server::SendMessage(const Request& req, httplib::Response& res, const std::string& id) {
  Result<Json> body = ReadObject(req);
  if (!body.ok()) return JsonErr(res, 400, body.error());
  std::optional<size_t> last;
  if (!ReadLast(req, &last)) return JsonErr(res, 400, "ungültige Anzahl");
  std::string text, edit;
  const Json* files = nullptr;
  const Json* options = nullptr;
  RequestFields fields(*body);
  fields.Text("text", &text).List("files", &files).Text("edit", &edit).Object("options", &options);
  if (!fields.ok()) return JsonErr(res, 400, fields.status().error());
  std::vector<std::string> file_ids;  // only the identifiers count; the store has the rest
  for (size_t i = 0; files != nullptr && i < files->size(); ++i) {
    const Json& entry = (*files)[i];
    if (!entry.is_object()) {
      return JsonErr(res, 400, "ungültige Anfrage: ein Eintrag in „files“ muss ein Objekt sein");
    }
    RequestFields file(entry);
    if (!file.Text("id", &file_ids.emplace_back()).ok()) {
      return JsonErr(res, 400, file.status().error());
    }
  }
  if (TrimSpace(text).empty() && file_ids.empty()) return JsonErr(res, 400, "Leere Nachricht");
  // Held from here on, so that a refused send writes nothing.
  Result<engine::Reservation> reservation = engine_.Reserve(id);
  if (!reservation.ok()) return JsonErr(res, 409, reservation.error());

  Result<store::ChatTail> loaded = LoadNewest(store_, id, last);
  if (!loaded.ok()) return JsonErr(res, 404, loaded.error());
  std::vector<store::Message>& messages = loaded->chat.messages;
  store::Message message;
  for (const std::string& file_id : file_ids) {
    Result<store::StoredFile> file = store_.GetFile(file_id);
    if (!file.ok()) return JsonErr(res, 400, file.error());
    message.files.push_back(std::move(file->ref));
  }
  const Time now = Clock::now();
  message.id = store::NewID();
  message.role = "user";
  message.text = std::move(text);
  message.created = now;
  const engine::Options chosen = ReadOptions(options);
  size_t drop = 0;
  if (!edit.empty()) {
    auto edited = [&] {
      return std::find_if(messages.begin(), messages.end(), [&](const store::Message& m) { return m.id == edit; });
    };
    auto it = edited();
    if (it == messages.end() && loaded->more) {
      if (Status whole = LoadWhole(store_, id, &*loaded); !whole.ok()) return JsonErr(res, 404, whole.error());
      it = edited();
    }
    drop = static_cast<size_t>(messages.end() - it);
    messages.erase(it, messages.end());
  }
  messages.push_back(std::move(message));
  // What would end the answer before it began is the send's answer instead.
  if (Status can = engine_.CanAnswer(loaded->chat); !can.ok()) return JsonErr(res, 400, can.error());
  // The reservation keeps every other writer of the conversation away, so
  // the one loaded above is the stored one; only the chat's other fields
  // may have changed meanwhile, and are merged.
  bool found = false;
  Result<store::Chat> saved =
      store_.ChangeConversationEnd(id, drop, std::span(&messages.back(), 1), [&](store::Chat& c) {
        found = true;
        if (!chosen.model.empty()) c.model = chosen.model;
        c.updated = now;
        return Status::OK();
      });
  if (!saved.ok()) return JsonErr(res, found ? 500 : 404, saved.error());
  saved->messages = std::move(messages);
  engine_.Begin(std::move(*reservation), chosen);
  WriteEncodedJSON(res, NewestAnswer(*saved, last, std::nullopt, loaded->more));
}

void Server::RetryAnswer(const Request& req, httplib::Response& res, const std::string& id) {
  Json body = ObjectOrEmpty(req);
  const engine::Options options = ReadOptions(json::Find(body, "options"));
  std::optional<size_t> last;
  if (!ReadLast(req, &last)) return JsonErr(res, 400, "ungültige Anzahl");
  Result<engine::Reservation> reservation = engine_.Reserve(id);
  if (!reservation.ok()) return JsonErr(res, 409, reservation.error());
  Result<store::ChatTail> loaded = LoadNewest(store_, id, last);
  if (!loaded.ok()) return JsonErr(res, 404, loaded.error());
  store::Chat* chat = &loaded->chat;
  size_t drop = DropAfterLastQuestion(&chat->messages);
  if (chat->messages.empty() && loaded->more) {
    if (Status whole = LoadWhole(store_, id, &*loaded); !whole.ok()) return JsonErr(res, 404, whole.error());
    drop = DropAfterLastQuestion(&chat->messages);
  }
  auto choose_model = [&](store::Chat& c) {
    if (!options.model.empty()) c.model = options.model;
    return Status::OK();
  };
  (void)choose_model(*chat);
  if (chat->messages.empty()) return JsonErr(res, 400, "Nichts zu wiederholen");
  if (Status can = engine_.CanAnswer(*chat); !can.ok()) return JsonErr(res, 400, can.error());
  // As in a send, the reservation keeps the loaded conversation the stored
  // one. A failed save does not hold the answer back.
  if (Result<store::Chat> saved = store_.ChangeConversationEnd(id, drop, {}, choose_model); saved.ok()) {
    saved->messages = std::move(chat->messages);
    *chat = std::move(*saved);
  }
  engine_.Begin(std::move(*reservation), options);
  WriteEncodedJSON(res, NewestAnswer(*chat, last, std::nullopt, loaded->more));
}

void Server::AnswerPermission(const Request& req, httplib::Response& res, const std::string& id) {
  Json body = ObjectOrEmpty(req);
  std::string question, decision;
  json::Read(body, "id", &question);
  json::Read(body, "decision", &decision);
  std::shared_ptr<engine::Run> run = engine_.Running(id);
  if (run == nullptr || !run->Answer(question, decision)) {
    return JsonErr(res, 404, "Keine offene Anfrage");
  }
  WriteOK(res);
}

void Server::ExportChat(httplib::Response& res, const std::string& id) {
  Result<store::Chat> chat = store_.GetChat(id);
  if (!chat.ok()) return JsonErr(res, 404, chat.error());
  res.status = 200;
  res.set_content(ExportMarkdown(*chat, Clock::now()), "text/markdown; charset=utf-8");
}

}  // namespace orv::server
