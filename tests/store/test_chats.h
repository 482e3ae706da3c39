// Small builders of chats for the store's tests.
#pragma once

#include <string>

#include "store/chat.h"
#include "store/store.h"

namespace orv::store::testing {

// A time `minutes` after a fixed moment, so that tests control the order.
inline Time Minute(int minutes) {
  return *ParseTime("2025-03-04T12:00:00Z") + std::chrono::minutes(minutes);
}

inline Message UserMessage(std::string text) {
  Message m;
  m.id = NewID();
  m.role = "user";
  m.text = std::move(text);
  m.created = Minute(0);
  return m;
}

inline Message AnswerMessage(const std::string& text) {
  Message m;
  m.id = NewID();
  m.role = "assistant";
  Json block = Json::object();
  block["type"] = "text";
  block["text"] = text;
  m.content = {block};
  m.created = Minute(0);
  return m;
}

// A chat updated at Minute(minute) holding one user message and one answer.
inline Chat MakeChat(std::string title, int minute, std::string question = "Frage",
                     std::string answer = "Antwort") {
  Chat c;
  c.id = NewID();
  c.title = std::move(title);
  c.model = "claude-test";
  c.created = Minute(0);
  c.updated = Minute(minute);
  c.messages = {UserMessage(std::move(question)), AnswerMessage(answer)};
  return c;
}

}  // namespace orv::store::testing
