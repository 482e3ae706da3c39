// Projects.
#include "core/text.h"
#include "server/request_fields.h"
#include "server/server.h"

namespace orv::server {

namespace {

Json ProjectList(const std::vector<store::Project>& projects) {
  Json list = Json::array();
  for (const store::Project& p : projects) list.push_back(p.ToJson());
  return list;
}

}  // namespace

void Server::HandleListProjects(const Request&, httplib::Response& res) {
  WriteJSON(res, ProjectList(store_.Projects()));
}

void Server::HandleCreateProject(const Request& req, httplib::Response& res) {
  store::Project project;
  if (orv::Result<Json> body = ReadBody(req); body.ok()) {
    json::Read(*body, "name", &project.name);
    json::Read(*body, "description", &project.description);
  }
  project.name = TrimSpace(project.name);
  if (project.name.empty()) return JsonErr(res, 400, "Name fehlt");
  project.description = TrimSpace(project.description);
  project.id = store::NewID();
  project.created = project.updated = Clock::now();
  if (Status saved = store_.SaveProject(project); !saved.ok()) {
    return JsonErr(res, 500, saved.error());
  }
  WriteJSON(res, project.ToJson());
}

void Server::HandleProject(const Request& req, httplib::Response& res, const Entity& entity) {
  orv::Result<store::Project> loaded = store_.GetProject(entity.id);
  if (!loaded.ok()) return JsonErr(res, 404, loaded.error());
  store::Project& project = *loaded;
  const std::string& method = req.method();

  if (entity.sub.empty() && entity.second.empty()) {
    if (method == "GET") return WriteJSON(res, project.ToJson());
    if (method == "PATCH") {
      orv::Result<Json> body = ReadObject(req);
      if (!body.ok()) return JsonErr(res, 400, body.error());
      std::string name, description = project.description, instructions = project.instructions;
      RequestFields fields(*body);
      fields.Text("name", &name).Text("description", &description);
      if (!fields.Text("instructions", &instructions).ok()) {
        return JsonErr(res, 400, fields.status().error());
      }
      if (!TrimSpace(name).empty()) project.name = TrimSpace(name);
      project.description = std::move(description);
      project.instructions = std::move(instructions);
      project.updated = Clock::now();
      if (Status saved = store_.SaveProject(project); !saved.ok()) {
        return JsonErr(res, 500, saved.error());
      }
      return WriteJSON(res, project.ToJson());
    }
    if (method == "DELETE") {
      if (Status deleted = store_.DeleteProject(project.id); !deleted.ok()) {
        return JsonErr(res, 500, deleted.error());
      }
      return WriteOK(res);
    }
  } else if (entity.sub == "files" && entity.second.empty() && method == "POST") {
    orv::Result<Json> body = ReadObject(req);
    if (!body.ok()) return JsonErr(res, 400, body.error());
    std::string file_id;
    if (RequestFields fields(*body); !fields.Text("id", &file_id).ok()) {
      return JsonErr(res, 400, fields.status().error());
    }
    orv::Result<store::StoredFile> file = store_.GetFile(file_id);
    if (!file.ok()) return JsonErr(res, 400, file.error());
    project.files.push_back(file->ref);
    project.updated = Clock::now();
    // The answer shows the change even when it could not be written.
    (void)store_.SaveProject(project);
    return WriteJSON(res, project.ToJson());
  } else if (entity.sub == "files" && !entity.second.empty() && method == "DELETE") {
    std::erase_if(project.files,
                  [&](const store::FileRef& f) { return f.id == entity.second; });
    project.updated = Clock::now();
    (void)store_.SaveProject(project);
    return WriteJSON(res, project.ToJson());
  }
  JsonErr(res, 404, "unbekannt");
}

}  // namespace orv::server
