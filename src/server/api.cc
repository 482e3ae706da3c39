// The /api/ dispatcher: the first entry whose path matches exactly and whose
// method matches wins; everything else ends as 404 "unbekannt".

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
      {nullptr, "/api/ping", &Server::HandlePing},
  };
  for (const ApiRoute& route : kRoutes) {
    if (req.path == route.path && (route.method == nullptr || req.method() == route.method)) {
      (this->*route.handler)(req, res);
      return;
    }
  }
  JsonErr(res, 404, "unbekannt");
}

void Server::HandlePing(const Request&, httplib::Response& res) {
  {
    std::lock_guard lock(ping_mu_);
    last_ping_ = Clock::now();
  }
  WriteOK(res);
}

}  // namespace orv::server
