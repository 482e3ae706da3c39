#include "chat_generator.h"

#include <array>
#include <random>

#include "store/store.h"

namespace orv::store::bench {

namespace {

constexpr std::array<const char*, 96> kWords = {
    "der", "die", "das", "und", "ist", "nicht", "auch", "mit", "für", "auf", "eine", "einen",
    "wir", "Sie", "können", "müssen", "würde", "Beispiel", "Lösung", "Frage", "Antwort", "Datei",
    "Programm", "Funktion", "Daten", "Tabelle", "Bericht", "Rechnung", "Vertrag", "Kündigung",
    "Mietvertrag", "Steuererklärung", "Urlaub", "Größe", "Übersicht", "Änderung", "schnell",
    "gründlich", "möglich", "natürlich", "zunächst", "außerdem", "deshalb", "wichtig", "Schritt",
    "Ergebnis", "Fehler", "Server", "Anwendung", "Benutzer", "Kunde", "Angebot", "Termin",
    "Besprechung", "Projekt", "Zeitplan", "Kosten", "Budget", "Straße", "Köln", "München",
    "Hamburg", "Grüße", "Zusammenfassung", "Gliederung", "Absatz", "Kapitel", "Quelle", "Zitat",
    "Formel", "Wert", "Spalte", "Zeile", "Abfrage", "Schleife", "Variable", "Klasse", "Methode",
    "prüfen", "erstellen", "ändern", "löschen", "speichern", "öffnen", "schließen", "senden",
    "empfangen", "berechnen", "vergleichen", "sortieren", "filtern", "gruppieren", "erklären",
    "überlegen", "bedenken", "beachten"};

class TextMaker {
 public:
  explicit TextMaker(unsigned seed) : random_(seed) {}

  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

  std::string Sentence() {
    int n = Between(6, 16);
    std::string s;
    for (int i = 0; i < n; ++i) {
      std::string word = kWords[static_cast<size_t>(Between(0, kWords.size() - 1))];
      if (i == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
      if (i > 0) s += ' ';
      s += word;
    }
    return s + (Between(0, 5) == 0 ? "?" : ".");
  }

  // About `bytes` of text in paragraphs, now and then a list or some code.
  std::string Text(int bytes) {
    std::string t;
    while (static_cast<int>(t.size()) < bytes) {
      switch (Between(0, 7)) {
        case 0:
          t += "- " + Sentence() + "\n- " + Sentence() + "\n\n";
          break;
        case 1:
          t += "```python\nfor zeile in tabelle:\n    if zeile[\"wert\"] < 10 and x > 2:\n"
               "        print(zeile)\n```\n\n";
          break;
        default:
          t += Sentence() + " " + Sentence() + " " + Sentence() + "\n\n";
      }
    }
    return t;
  }

 private:
  std::mt19937 random_;
};

Json TextBlock(std::string text) {
  Json b = Json::object();
  b["type"] = "text";
  b["text"] = std::move(text);
  return b;
}

Json ThinkingBlock(std::string thinking, TextMaker& maker) {
  Json b = Json::object();
  b["type"] = "thinking";
  b["thinking"] = std::move(thinking);
  std::string signature;
  for (int i = 0; i < 8; ++i) signature += "EqQBCkYIBxgCKkDx" + std::to_string(maker.Between(1000, 9999));
  b["signature"] = signature;
  return b;
}

}  // namespace

void GenerateChats(const std::string& data_dir, int count) {
  Store store(data_dir);
  TextMaker maker(20250304);
  const Time start = Clock::now() - std::chrono::hours(24 * 365);
  for (int i = 0; i < count; ++i) {
    const bool recent = i >= count - 50;
    Chat chat;
    chat.id = NewID();
    chat.title = maker.Sentence().substr(0, 40);
    chat.model = "claude-sonnet-4-5";
    chat.created = start + std::chrono::minutes(50 * i);
    chat.updated = chat.created + std::chrono::minutes(maker.Between(1, 40));
    chat.usage = Usage{maker.Between(100, 90000), maker.Between(100, 9000), 0, maker.Between(0, 5000)};
    const int messages = maker.Between(2, 6) * 2;
    for (int m = 0; m < messages; ++m) {
      Message message;
      message.id = NewID();
      message.created = chat.created + std::chrono::minutes(m);
      if (m % 2 == 0) {
        message.role = "user";
        message.text = maker.Sentence() + " " + maker.Sentence();
        if (recent && m == 0) message.text += std::string(" Wie reiche ich die ") + kRecentWord + " ein?";
      } else {
        message.role = "assistant";
        message.model = chat.model;
        message.stop = "end_turn";
        message.content = {ThinkingBlock(maker.Text(maker.Between(250, 700)), maker),
                           TextBlock(maker.Text(maker.Between(450, 1200)))};
      }
      chat.messages.push_back(std::move(message));
    }
    (void)store.SaveChat(chat);
  }
}

}  // namespace orv::store::bench
