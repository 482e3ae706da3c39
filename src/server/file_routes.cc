// Uploads, served attachments and saving to the downloads folder.
#include <cstdlib>

#include "core/fs.h"
#include "server/request_fields.h"
#include "server/save_file.h"
#include "server/server.h"
#include "sys/desktop.h"

namespace orv::server {

namespace {

// The whole upload request may hold 31 MiB; the user is told 30 MB.
constexpr size_t kMaxUpload = 31 << 20;
constexpr char kUploadRefused[] = "Datei zu groß (höchstens 30 MB) oder fehlt";

struct Upload {
  std::string name;
  std::string content;
  bool found = false;
  bool too_large = false;
};

// Reads the whole body (so the connection stays usable) and keeps the first
// file part named "file" while the body stays within the limit. A part
// without a file name is a plain form field, not a file.
Upload ReadUpload(const Request& req) {
  Upload upload;
  std::string length = req.Header("Content-Length");
  if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kMaxUpload) {
    upload.too_large = true;
  }
  if (!req.http.is_multipart_form_data()) {
    (void)req.Body(0);
    return upload;
  }
  size_t received = 0;
  bool in_file = false;
  bool complete = (*req.reader)(
      [&](const httplib::MultipartFormData& part) {
        in_file = !upload.found && part.name == "file" && !part.filename.empty();
        if (in_file) {
          upload.found = true;
          upload.name = part.filename;
        }
        return true;
      },
      [&](const char* data, size_t n) {
        received += n;
        if (received > kMaxUpload) upload.too_large = true;
        if (in_file && !upload.too_large) upload.content.append(data, n);
        return true;
      });
  if (!complete) upload.found = false;
  return upload;
}

}  // namespace

void Server::HandleUpload(const Request& req, httplib::Response& res) {
  Upload upload = ReadUpload(req);
  if (upload.too_large || !upload.found) return JsonErr(res, 400, kUploadRefused);
  orv::Result<store::FileRef> ref = store_.AddFile(upload.name, upload.content);
  if (!ref.ok()) return JsonErr(res, 400, ref.error());
  WriteJSON(res, ref->ToJson());
}

void Server::HandleFile(const Request&, httplib::Response& res, const Entity& entity) {
  orv::Result<store::StoredFile> file = store_.GetFile(entity.id);
  if (!file.ok()) return JsonErr(res, 404, file.error());
  // An attachment opened directly must run nothing, and text never becomes
  // markup whatever type it was stored with.
  res.set_header("Content-Security-Policy", "sandbox");
  res.set_header("Cache-Control", "private, max-age=86400");
  std::string type = file->ref.kind == "text" ? "text/plain; charset=utf-8" : file->ref.mime;
  res.status = 200;
  res.set_content(std::move(file->content), type);
}

void Server::HandleSave(const Request& req, httplib::Response& res) {
  orv::Result<Json> body = ReadObject(req);
  if (!body.ok()) return JsonErr(res, 400, body.error());
  std::string name, content;
  bool base64 = false;
  RequestFields fields(*body);
  if (!fields.Text("name", &name).Text("content", &content).Flag("base64", &base64).ok()) {
    return JsonErr(res, 400, fields.status().error());
  }

  std::string bytes = std::move(content);
  if (base64) {
    orv::Result<std::string> decoded = DecodeBase64Content(bytes);
    if (!decoded.ok()) return JsonErr(res, 400, decoded.error());
    bytes = std::move(*decoded);
  }
  std::string dir = sys::Downloads();
  // Made in the path's own encoding on every system (UTF-8 names, a user
  // "Jürgen" on Windows too); a folder that cannot be made shows up when
  // writing.
  (void)fs::MakeDirs(dir);
  orv::Result<SavedFile> saved = SaveNew(dir, CleanFileName(name), bytes);
  if (!saved.ok()) return JsonErr(res, 500, saved.error());
  WriteJSON(res, Json{{"name", saved->name}, {"path", saved->path}});
}

}  // namespace orv::server
