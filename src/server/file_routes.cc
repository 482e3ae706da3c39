// Uploads, served attachments and saving to the downloads folder.
#include "server/server.h"

namespace orv::server {

void Server::HandleUpload(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleFile(const Request&, httplib::Response& res, const Entity&) { JsonErr(res, 404, "unbekannt"); }
void Server::HandleSave(const Request&, httplib::Response& res) { JsonErr(res, 404, "unbekannt"); }

}  // namespace orv::server
