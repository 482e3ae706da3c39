// Projects.
#include "server/server.h"

namespace orv::server {

void Server::HandleListProjects(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleCreateProject(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleProject(const Request&, httplib::Response& res, const Entity&) { JsonErr(res, 404, "unbekannt"); }

}  // namespace orv::server
