// One side of the cross-system data test (cross_system.cmake): the Linux and
// the Windows build of this program take turns on one data folder (chats, a
// project, an attachment, settings and mcp.json), each through the modules
// the program itself uses.
//   cross_system_data write DIR SYSTEM           makes a data folder as SYSTEM
//   cross_system_data change DIR WRITER SYSTEM   reads what WRITER made, then changes it
//   cross_system_data verify DIR WRITER CHANGER  reads the changes CHANGER made
// Prints every difference it finds and then exits with status 1.
#include <cstdio>
#include <string>
#include <vector>

#include "config/settings.h"
#include "mcp/config.h"
#include "mcp/manager.h"
#include "store/store.h"
#include "store/test_chats.h"

namespace orv {
namespace {

using store::testing::AnswerMessage;
using store::testing::UserMessage;

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FEHLER: %s\n", what.c_str());
    ++failures;
  }
}

template <typename T>
bool Ok(const Result<T>& result, const std::string& what) {
  Check(result.ok(), what + ": " + (result.ok() ? "" : result.error().message()));
  return result.ok();
}

bool Ok(const Status& status, const std::string& what) {
  Check(status.ok(), what + ": " + status.message());
  return status.ok();
}

// What the writer puts into the folder; the texts carry letters beyond ASCII
// and name the system, so that a reader sees whose data it has.
std::string About(const std::string& system) { return "Über mich (" + system + "): Gärtnerin, ß und €"; }
std::string ProjectName(const std::string& system) { return "Gartenplan (" + system + ")"; }
std::string ChatTitle(const std::string& system) { return "Kräuterbeet anlegen (" + system + ")"; }
// A tool server entry as the editor of the program writes it; disabled, so
// that reading the configuration starts nothing.
mcp::ServerConfig ToolServer(const std::string& system) {
  mcp::ServerConfig server;
  server.command = "npx";
  server.args = {"-y", "@modelcontextprotocol/server-filesystem", "C:\\Users\\Jürgen", "/home/jürgen"};
  server.env = {{"GARTEN", "Beet 1"}, {"SYSTEM", system}};
  server.disabled = true;
  return server;
}

// The servers in force in the data folder, and what was wrong with mcp.json.
mcp::Servers ToolServers(const std::string& dir, std::string* problem) {
  mcp::Manager manager(dir, "1.0");
  *problem = manager.ConfigProblem();
  Result<mcp::Prepared> prepared = manager.Prepare(manager.RawConfig());
  return prepared.ok() ? prepared->servers : mcp::Servers();
}

const char kListName[] = "Pflanzliste.txt";
const char kListText[] = "Tomaten\nBasilikum – Kräuter\r\nSchnittlauch\n";

void Write(const std::string& dir, store::Store& store, config::Store& settings,
           const std::string& system) {
  Ok(mcp::Manager(dir, "1.0").Apply({{"dateien", ToolServer(system)}}), "mcp.json schreiben");

  Ok(settings.Update([&](config::Settings& s) {
       s.about = About(system);
       s.theme = "light";
       s.tool_allow["dateien__lesen"] = true;
       s.window = {1200, 800};
     }),
     "Einstellungen speichern");

  Result<store::FileRef> list = store.AddFile(kListName, kListText);
  if (!Ok(list, "Anhang speichern")) return;
  store::Project project;
  project.id = store::NewID();
  project.name = ProjectName(system);
  project.instructions = "Antworte kurz.";
  project.files = {*list};
  project.created = project.updated = store::testing::Minute(0);
  Ok(store.SaveProject(project), "Projekt speichern");

  store::Chat chat = store::testing::MakeChat(ChatTitle(system), 5, "Wann säe ich Petersilie?",
                                              "Petersilie keimt langsam: drei Wochen Geduld.");
  chat.project = project.id;
  chat.starred = true;
  chat.messages[0].files = {*list};
  Ok(store.SaveChat(chat), "Chat speichern");
}

// The one chat of `title`, or null.
const store::Summary* Find(const std::vector<store::Summary>& chats, const std::string& title) {
  for (const store::Summary& s : chats) {
    if (s.title == title) return &s;
  }
  return nullptr;
}

void Change(const std::string& dir, store::Store& store, config::Store& settings,
            const std::string& writer, const std::string& system) {
  std::string problem;
  mcp::Servers servers = ToolServers(dir, &problem);
  Check(problem.empty() && servers.size() == 1 && servers.count("dateien") == 1 &&
            mcp::Same(servers["dateien"], ToolServer(writer)) && servers["dateien"].disabled,
        "mcp.json: " + problem);
  servers["notizen"] = ToolServer(system);
  servers["notizen"].command = "notizen-server.cmd";
  Ok(mcp::Manager(dir, "1.0").Apply(servers), "mcp.json ändern");

  config::Settings s = settings.Get();
  Check(s.about == About(writer), "Einstellungen: about ist „" + s.about + "“");
  Check(s.theme == "light" && s.tool_allow.count("dateien__lesen") == 1 &&
            s.window == std::array<int64_t, 2>{1200, 800},
        "Einstellungen: theme, tool_allow oder window nicht wie geschrieben");

  std::vector<store::Project> projects = store.Projects();
  Check(projects.size() == 1 && projects[0].name == ProjectName(writer), "Projektliste");
  std::vector<store::Summary> chats = store.Chats();
  const store::Summary* summary = Find(chats, ChatTitle(writer));
  Check(chats.size() == 1 && summary != nullptr && summary->starred, "Chatliste");
  if (projects.size() != 1 || summary == nullptr) return;
  Check(summary->project == projects[0].id, "der Chat gehört nicht zum Projekt");

  std::vector<store::SearchHit> hits = store.Search("PETERSILIE");
  Check(hits.size() == 1 && hits[0].id == summary->id && !hits[0].snippet.empty(),
        "Suche nach einer Nachricht");
  hits = store.Search("kräuterbeet");
  Check(hits.size() == 1 && hits[0].id == summary->id, "Suche nach dem Titel");

  Result<store::Chat> chat = store.GetChat(summary->id);
  if (!Ok(chat, "Chat lesen")) return;
  Check(chat->messages.size() == 2 && chat->messages[0].files.size() == 1, "Nachrichten des Chats");
  if (chat->messages.empty() || chat->messages[0].files.empty()) return;
  Result<store::StoredFile> file = store.GetFile(chat->messages[0].files[0].id);
  if (Ok(file, "Anhang lesen")) {
    Check(file->content == kListText && file->ref.name == kListName && file->ref.kind == "text",
          "Anhang: Inhalt oder Beschreibung");
  }

  Ok(settings.Update([&](config::Settings& s) { s.about = "geändert unter " + system; }),
     "Einstellungen ändern");
  store::Project project = projects[0];
  project.name += ", geändert unter " + system;
  Ok(store.SaveProject(project), "Projekt ändern");
  Ok(store.UpdateChat(summary->id,
                      [&](store::Chat& c) {
                        c.messages.push_back(UserMessage("Und Schnittlauch unter " + system + "?"));
                        c.messages.push_back(AnswerMessage("Schnittlauch kommt jedes Jahr wieder."));
                        return Status::OK();
                      }),
     "Chat ändern");
  Ok(store.SaveChat(store::testing::MakeChat("Neu unter " + system, 9)), "Chat anlegen");
}

void Verify(const std::string& dir, store::Store& store, config::Store& settings,
            const std::string& writer, const std::string& changer) {
  std::string problem;
  mcp::Servers servers = ToolServers(dir, &problem);
  Check(problem.empty() && servers.size() == 2 && mcp::Same(servers["dateien"], ToolServer(writer)) &&
            servers["notizen"].command == "notizen-server.cmd" &&
            servers["notizen"].env["SYSTEM"] == changer,
        "geänderte mcp.json: " + problem);

  Check(settings.Get().about == "geändert unter " + changer, "geänderte Einstellungen");
  std::vector<store::Project> projects = store.Projects();
  Check(projects.size() == 1 && projects[0].name == ProjectName(writer) + ", geändert unter " + changer,
        "geändertes Projekt");
  std::vector<store::Summary> chats = store.Chats();
  const store::Summary* changed = Find(chats, ChatTitle(writer));
  Check(chats.size() == 2 && changed != nullptr && Find(chats, "Neu unter " + changer) != nullptr,
        "Chatliste nach der Änderung");
  if (changed == nullptr) return;
  std::vector<store::SearchHit> hits = store.Search("schnittlauch unter " + changer);
  Check(hits.size() == 1 && hits[0].id == changed->id, "Suche nach der neuen Nachricht");
  Result<store::Chat> chat = store.GetChat(changed->id);
  if (Ok(chat, "geänderten Chat lesen")) {
    Check(chat->messages.size() == 4 && chat->project == projects[0].id && chat->starred,
          "geänderter Chat");
  }
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3 || (args[0] != "write" && args.size() != 4)) {
    std::fprintf(stderr, "usage: cross_system_data write|change|verify DIR SYSTEM...\n");
    return 2;
  }
  store::Store store(args[1]);
  config::Store settings(args[1]);
  if (args[0] == "write") {
    Write(args[1], store, settings, args[2]);
  } else if (args[0] == "change") {
    Change(args[1], store, settings, args[2], args[3]);
  } else if (args[0] == "verify") {
    Verify(args[1], store, settings, args[2], args[3]);
  } else {
    std::fprintf(stderr, "unknown command %s\n", args[0].c_str());
    return 2;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) { return orv::Main(argc, argv); }
