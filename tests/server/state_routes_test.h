// The fixture of the state, key and settings route tests: a server on
// loopback whose API is the stand-in.
#pragma once

#include <gtest/gtest.h>

#include "server/route_test_util.h"
#include "server/test_server.h"
#include "standin.h"
#include "support/env.h"

namespace orv::server {

class StateRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { orv::testing::SetEnv("ORVANDELLE_API_URL", api.BaseURL().c_str()); }

  Json State() { return orv::testing::Decode(ts.client().Get("/api/state")); }
  httplib::Result Post(const char* path, const Json& body) {
    return ts.client().Post(path, json::Encode(body), "application/json");
  }

  standin::Standin api;
  orv::testing::TestServer ts;
};

}  // namespace orv::server
