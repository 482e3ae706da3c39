#include "chat_generator.h"

#include <array>
#include <random>
#include <vector>

#include <fmt/format.h>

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
  std::string Word() { return kWords[static_cast<size_t>(Between(0, kWords.size() - 1))]; }

  // About `bytes` of an answer in Markdown: headings, paragraphs with bold
  // words, lists, a table, code and now and then a formula.
  std::string Markdown(int bytes) {
    std::string t;
    while (static_cast<int>(t.size()) < bytes) {
      switch (Between(0, 11)) {
        case 0:
          t += "## " + Sentence().substr(0, 30) + "\n\n";
          break;
        case 1:
          t += "1. **" + Word() + "**: " + Sentence() + "\n2. **" + Word() + "**: " + Sentence() +
               "\n3. " + Sentence() + "\n\n";
          break;
        case 2:
          t += "| " + Word() + " | " + Word() + " | Wert |\n|---|---|---:|\n";
          for (int r = Between(2, 5); r > 0; --r) {
            t += "| " + Word() + " | " + Word() + " | " + std::to_string(Between(1, 9999)) + " |\n";
          }
          t += "\n";
          break;
        case 3:
          t += "```cpp\nstd::vector<int> werte = {1, 2, 3};\nfor (int w : werte) {\n"
               "  if (w > 1 && w < 3) std::cout << w << \"\\n\";\n}\n```\n\n";
          break;
        case 4:
          t += "Die Formel lautet $$E = \\sum_{i=1}^{n} x_i^2 \\cdot \\frac{1}{n}$$ und damit " +
               Sentence() + "\n\n";
          break;
        default:
          t += Sentence() + " **" + Word() + "** " + Sentence() + " `" + Word() + "` " + Sentence() +
               "\n\n";
      }
    }
    return t;
  }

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

Json ToolUseBlock(const std::string& id, TextMaker& maker) {
  Json input = Json::object();
  input["path"] = "/home/nutzer/Dokumente/" + maker.Word() + ".md";
  input["query"] = maker.Sentence();
  Json b = Json::object();
  b["type"] = "tool_use";
  b["id"] = id;
  b["name"] = "dateien_suchen";
  b["input"] = std::move(input);
  return b;
}

Json ToolResultBlock(const std::string& id, TextMaker& maker) {
  Json b = Json::object();
  b["content"] = Json::array({TextBlock(maker.Text(maker.Between(200, 1500)))});
  b["tool_use_id"] = id;
  b["type"] = "tool_result";
  return b;
}

// A web search as the API returns it: the server's call and its results.
std::vector<Json> WebSearchBlocks(const std::string& id, TextMaker& maker) {
  Json call = Json::object();
  call["type"] = "server_tool_use";
  call["id"] = id;
  call["name"] = "web_search";
  call["input"] = Json{{"query", maker.Sentence()}};
  Json results = Json::array();
  for (int r = maker.Between(3, 5); r > 0; --r) {
    Json hit = Json::object();
    hit["type"] = "web_search_result";
    hit["title"] = maker.Sentence();
    hit["url"] = "https://example.org/" + maker.Word() + "/" + std::to_string(maker.Between(1, 99999));
    hit["encrypted_content"] = std::string(static_cast<size_t>(maker.Between(200, 600)), 'E');
    hit["page_age"] = "vor 3 Tagen";
    results.push_back(std::move(hit));
  }
  Json result = Json::object();
  result["type"] = "web_search_tool_result";
  result["tool_use_id"] = id;
  result["content"] = std::move(results);
  return {std::move(call), std::move(result)};
}

}  // namespace

Chat LongChat(int messages, unsigned seed) {
  TextMaker maker(seed);
  Chat chat;
  chat.id = NewID();
  chat.title = "Langer Chat über " + maker.Word();
  chat.model = "claude-sonnet-4-5";
  Time now = Clock::now() - std::chrono::hours(24 * 200);
  chat.created = now;
  auto message = [&](const char* role) {
    Message m;
    m.id = NewID();
    m.role = role;
    m.created = now += std::chrono::seconds(maker.Between(5, 600));
    if (m.role == "assistant") m.model = chat.model;
    return m;
  };
  int tool_ids = 0;
  while (static_cast<int>(chat.messages.size()) < messages) {
    Message question = message("user");
    question.text = maker.Sentence() + " " + maker.Sentence();
    if (maker.Between(0, 9) == 0) question.text += "\n\n" + maker.Text(maker.Between(200, 800));
    chat.messages.push_back(std::move(question));

    Message answer = message("assistant");
    answer.stop = "end_turn";
    if (maker.Between(0, 2) == 0) {
      answer.content.push_back(ThinkingBlock(maker.Text(maker.Between(200, 1200)), maker));
    }
    const int kind = maker.Between(0, 19);
    const std::string tool_id = fmt::format("toolu_{:018d}", ++tool_ids);
    if (kind == 0 && static_cast<int>(chat.messages.size()) + 3 <= messages) {
      // A tool call, its result, and the answer that uses it.
      answer.content.push_back(TextBlock(maker.Sentence()));
      answer.content.push_back(ToolUseBlock(tool_id, maker));
      answer.stop = "tool_use";
      chat.messages.push_back(std::move(answer));
      Message result = message("tool");
      result.content.push_back(ToolResultBlock(tool_id, maker));
      chat.messages.push_back(std::move(result));
      answer = message("assistant");
      answer.stop = "end_turn";
    } else if (kind == 1) {
      for (Json& block : WebSearchBlocks(tool_id, maker)) answer.content.push_back(std::move(block));
    }
    answer.content.push_back(TextBlock(maker.Markdown(maker.Between(300, 2500))));
    chat.messages.push_back(std::move(answer));
  }
  chat.messages.resize(static_cast<size_t>(messages));
  chat.updated = now;
  chat.usage = Usage{123456789, 23456789, 345678, 98765432};
  return chat;
}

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
