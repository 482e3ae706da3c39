// A stop token that fires when a parent token fires or a time limit passes,
// whichever comes first. The timer thread ends with the Deadline.
#pragma once

#include <chrono>
#include <stop_token>
#include <thread>

namespace orv::server {

class Deadline {
 public:
  Deadline(std::stop_token parent, std::chrono::milliseconds limit);
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct RequestStop {
    std::stop_source source;
    void operator()() const { source.request_stop(); }
  };

  std::stop_source source_;
  std::stop_callback<RequestStop> on_parent_;
  std::jthread timer_;
};

}  // namespace orv::server
