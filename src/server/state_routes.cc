// State, key, settings, models, ping, open and share.
#include "server/server.h"

namespace orv::server {

void Server::HandleState(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleKey(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleSettings(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleModels(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleOpen(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandlePutShare(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleTakeShare(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }

void Server::HandlePing(const Request&, httplib::Response& res) {
  {
    std::lock_guard lock(ping_mu_);
    last_ping_ = Clock::now();
  }
  WriteOK(res);
}

}  // namespace orv::server
