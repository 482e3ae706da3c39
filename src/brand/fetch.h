// GET requests to the feeds, each bounded by a time limit and a stop token.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace orv::brand {

// One request's limit for the whole exchange.
struct Client {
  std::chrono::milliseconds limit;
};

// Decodes one JSON value from at most the first 4 MiB of the answer to a
// GET of `address`. Not 200: "<address>: <status line>".
Result<Json> GetJSON(std::stop_token stop, const Client& client, const std::string& address);

// The body of `address`, asked for without caching, at most `limit` bytes.
// Not 200: "<address>: <status line>"; longer: "<address>: zu groß".
Result<std::string> GetBytes(std::stop_token stop, const Client& client,
                             const std::string& address, size_t limit);

// The status of an answer: the code and its status line ("404 Not Found").
struct Answer {
  int status = 0;
  std::string status_line;
};

// GETs `address` and hands the body of a 200 answer to `sink` piece by
// piece (another answer's body is not read); `sink` returns an error to stop
// reading, and that error is returned. A transfer error is returned too.
Result<Answer> Get(std::stop_token stop, const Client& client, const std::string& address,
                   const std::vector<std::string>& headers,
                   const std::function<Status(std::string_view piece)>& sink);

// "<address>: <status line>", the error of an answer other than 200.
Error StatusError(const std::string& address, const Answer& answer);

}  // namespace orv::brand
