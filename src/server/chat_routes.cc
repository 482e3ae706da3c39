// Chats, search, the event stream and the Markdown export.
#include "server/server.h"

namespace orv::server {

void Server::HandleListChats(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleCreateChat(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleSearch(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleChat(const Request&, httplib::Response& res, const Entity&) { JsonErr(res, 404, "unbekannt"); }

}  // namespace orv::server
