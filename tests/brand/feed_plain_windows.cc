// Windows: the feed over plain HTTP.
#include "brand/feed_server.h"

namespace orv::testing {

const char kFeedScheme[] = "http";

std::unique_ptr<httplib::Server> NewFeedServer() { return std::make_unique<httplib::Server>(); }

}  // namespace orv::testing
