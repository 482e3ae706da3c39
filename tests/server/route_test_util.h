// Small helpers for endpoint tests: JSON answers and uploads.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.h"

namespace orv::testing {

// The answer's body decoded; a failing expectation when it is not JSON.
inline Json Decode(const httplib::Result& res) {
  EXPECT_TRUE(res);
  if (!res) return nullptr;
  Result<Json> j = json::DecodeFirst(res->body);
  EXPECT_TRUE(j.ok()) << res->body;
  return j.ok() ? *j : Json();
}

// Uploads `content` as the multipart part `field` with the file name `name`.
inline httplib::Result Upload(httplib::Client& client, const std::string& name,
                              const std::string& content, const std::string& field = "file") {
  httplib::MultipartFormDataItems items = {{field, content, name, "application/octet-stream"}};
  return client.Post("/api/files", items);
}

}  // namespace orv::testing
