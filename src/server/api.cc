// The /api/ dispatcher: the first entry whose path matches exactly and whose
// method matches wins; then the entity routes; everything else ends as 404
// "unbekannt".
#include <regex>

#include "server/server.h"

namespace orv::server {

namespace {

using Handler = void (Server::*)(const Request&, httplib::Response&);

struct ApiRoute {
  const char* method;  // nullptr: any method
  const char* path;
  Handler handler;
};

}  // namespace

void Server::DispatchAPI(const Request& req, httplib::Response& res) {
  static const ApiRoute kRoutes[] = {
      {"GET", "/api/state", &Server::HandleState},
      {nullptr, "/api/ping", &Server::HandlePing},
      {"POST", "/api/key", &Server::HandleKey},
      {"POST", "/api/settings", &Server::HandleSettings},
      {"POST", "/api/models", &Server::HandleModels},
      {"GET", "/api/chats", &Server::HandleListChats},
      {"POST", "/api/chats", &Server::HandleCreateChat},
      {"GET", "/api/search", &Server::HandleSearch},
      {"POST", "/api/files", &Server::HandleUpload},
      {"GET", "/api/projects", &Server::HandleListProjects},
      {"POST", "/api/projects", &Server::HandleCreateProject},
      {"POST", "/api/open", &Server::HandleOpen},
      {"POST", "/api/save", &Server::HandleSave},
      {"POST", "/api/share", &Server::HandlePutShare},
      {"GET", "/api/share", &Server::HandleTakeShare},
  };
  for (const ApiRoute& route : kRoutes) {
    if (req.path == route.path && (route.method == nullptr || req.method() == route.method)) {
      (this->*route.handler)(req, res);
      return;
    }
  }
  static const std::regex kEntity(
      "^/api/(chats|projects|files)/([a-f0-9]{8,40})(/[a-z-]+)?(/[a-f0-9]{8,40})?$");
  std::smatch m;
  if (std::regex_match(req.path, m, kEntity)) {
    Entity entity{m[2].str(), m[3].matched ? m[3].str().substr(1) : "",
                  m[4].matched ? m[4].str().substr(1) : ""};
    if (m[1] == "chats") {
      HandleChat(req, res, entity);
    } else if (m[1] == "files") {
      HandleFile(req, res, entity);
    } else {
      HandleProject(req, res, entity);
    }
    return;
  }
  JsonErr(res, 404, "unbekannt");
}

}  // namespace orv::server
