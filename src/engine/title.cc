// Automatic chat titles, asked of a small model after a chat's first answer.
#include <thread>

#include "core/text.h"
#include "engine/engine.h"
#include "engine/prompt.h"

namespace orv::engine {

namespace {

constexpr size_t kTextLimit = 1500;

// The first user message with a non-empty text: its text and one
// " [Datei: NAME]" per attachment.
std::string UserText(const store::Chat& chat) {
  for (const store::Message& m : chat.messages) {
    if (m.role != "user") continue;
    std::string text = m.text;
    for (const store::FileRef& f : m.files) text += " [Datei: " + f.name + "]";
    if (!text.empty()) return CutBytes(text, kTextLimit);
  }
  return "";
}

std::string AssistantText(const store::Chat& chat) {
  for (const store::Message& m : chat.messages) {
    if (m.role != "assistant") continue;
    std::string text = store::MessageText(m);
    if (!text.empty()) return CutBytes(text, kTextLimit);
  }
  return "";
}

}  // namespace

std::string Engine::MakeTitle(std::stop_token stop, const claude::Client& client,
                              const store::Chat& chat, const config::Settings& settings) {
  std::string user = UserText(chat);
  // A stopped run ends at once.
  if (stop.stop_requested()) return FallbackTitle(user);
  std::string model = chat.model;
  for (const config::Model& m : settings.models) {
    if (m.id.find("haiku") != std::string::npos) {
      model = m.id;
      break;
    }
  }

  // The title gets 30 seconds at most, and ends with a stop of the run.
  std::stop_source deadline;
  std::stop_callback stopped(stop, [&] { deadline.request_stop(); });
  std::jthread timer([&](std::stop_token done) {
    if (claude::WaitUnlessStopped(done, std::chrono::seconds(30))) deadline.request_stop();
  });
  orv::Result<std::string> answer = client.Complete(
      deadline.get_token(), model, "Du vergibst kurze, treffende Titel für Gespräche.",
      "Gib diesem Gespräch einen kurzen Titel (höchstens 6 Wörter, in der Sprache des Nutzers, "
      "ohne Anführungszeichen und ohne Punkt am Ende). Antworte nur mit dem Titel.\n\nNutzer: " +
          user + "\n\nAssistent: " + AssistantText(chat),
      30);
  if (!answer.ok()) return FallbackTitle(user);
  std::string title = CleanTitle(*answer);
  if (title.empty() || CodePoints(title) > 80) return FallbackTitle(user);
  return title;
}

}  // namespace orv::engine
