// Benchmarks of the Anthropic client against the stand-in API service:
//  - throughput reading a ~100 MB stream of text deltas over loopback,
//    side by side with the official TypeScript SDK reading the same bytes
//    from the same stand-in (when node and the SDK are installed);
//  - latency from a delta leaving the stand-in to its callback;
//  - how long a stop takes to end a call at each stage.
//
//   bench_claude [MEGABYTES]     (default 100)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "claude/client.h"
#include "claude/stream_parser.h"
#include "claude/transport.h"
#include "standin.h"

namespace {

using namespace orv;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

claude::Request SimpleRequest() {
  claude::Request r;
  r.model = "claude-bench";
  r.max_tokens = 1000;
  r.messages.push_back({"user", {{{"type", "text"}, {"text", "Erzähl mir etwas."}}}});
  return r;
}

Json Delta(const std::string& text) {
  return {{"type", "content_block_delta"},
          {"index", 0},
          {"delta", {{"type", "text_delta"}, {"text", text}}}};
}

// A streamed answer of about `bytes` bytes: one text block of deltas carrying
// a few words each, as the real service sends them, in 256 KiB writes.
standin::Response BigStream(size_t bytes, size_t* total) {
  const char* words[] = {"Der ", "schnelle ", "Fuchs ", "springt ", "über ", "den ", "faulen ",
                         "Hund, ", "und ", "dann ", "noch ", "einmal. "};
  std::vector<standin::Step> steps;
  std::string chunk;
  auto flush = [&] {
    *total += chunk.size();
    steps.push_back(standin::Step::Bytes(std::move(chunk)));
    chunk.clear();
  };
  auto add = [&](const Json& event) {
    chunk += standin::Step::Event(event).bytes;
    if (chunk.size() >= (256 << 10)) flush();
  };
  add({{"type", "message_start"},
       {"message",
        {{"id", "msg_bench"}, {"type", "message"}, {"role", "assistant"},
         {"model", "claude-bench"}, {"content", Json::array()}, {"stop_reason", nullptr},
         {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}});
  add({{"type", "content_block_start"},
       {"index", 0},
       {"content_block", {{"type", "text"}, {"text", ""}}}});
  for (size_t i = 0; *total + chunk.size() < bytes; ++i) {
    add(Delta(std::string(words[i % 12]) + words[(i * 7 + 3) % 12] + words[(i * 5 + 1) % 12]));
  }
  add({{"type", "content_block_stop"}, {"index", 0}});
  add({{"type", "message_delta"},
       {"delta", {{"stop_reason", "end_turn"}}},
       {"usage", {{"output_tokens", 1}}}});
  add({{"type", "message_stop"}});
  flush();
  standin::Response r;
  r.steps = std::move(steps);
  return r;
}

void Throughput(size_t megabytes) {
  standin::Standin api;
  setenv("ORVANDELLE_API_URL", api.BaseURL().c_str(), 1);
  size_t total = 0;
  standin::Response big = BigStream(megabytes << 20, &total);

  // The parser alone, on the bytes in memory.
  {
    size_t pieces = 0;
    claude::StreamParser parser([&](const claude::StreamEvent&) { ++pieces; });
    Clock::time_point start = Clock::now();
    std::clock_t cpu_start = std::clock();
    for (const standin::Step& step : big.steps) parser.Feed(step.bytes);
    claude::ParseOutcome parsed = parser.Finish({}, Status::OK());
    double took = Seconds(Clock::now() - start);
    double cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    std::printf("  parser alone (in memory): %.2f s, %.1f MB/s (CPU time %.2f s)%s\n", took,
                total / took / 1e6, cpu, parsed.status.ok() ? "" : " (failed)");
  }

  // The transfer alone: the same bytes read from the stand-in and dropped.
  {
    api.Enqueue(big);
    claude::HttpRequest request;
    request.method = "POST";
    request.url = api.BaseURL() + "/v1/messages";
    request.body = "{\"stream\":true}";
    Clock::time_point start = Clock::now();
    claude::Exchange ex = claude::Perform({}, request, [](int, std::string_view) { return true; });
    double took = Seconds(Clock::now() - start);
    std::printf("  transfer alone (libcurl, no parsing): %.2f s, %.1f MB/s%s\n", took,
                total / took / 1e6, ex.transfer.ok() ? "" : " (failed)");
  }

  api.Enqueue(big);
  size_t text_bytes = 0, deltas = 0;
  Clock::time_point start = Clock::now();
  claude::StreamOutcome out = claude::Client("bench").Stream(
      {},
      [&](const claude::StreamEvent& e) {
        text_bytes += e.text.size();
        deltas += e.t == "delta";
      },
      SimpleRequest());
  double took = Seconds(Clock::now() - start);
  if (!out.status.ok()) {
    std::printf("Stream fehlgeschlagen: %s\n", out.status.message().c_str());
    return;
  }
  double ours = total / took / 1e6;
  std::printf("stream of %.1f MB, %zu deltas, %.1f MB of text\n", total / 1e6, deltas,
              text_bytes / 1e6);
  std::printf("  orvandelle (libcurl + parser): %.2f s, %.1f MB/s\n", took, ours);

  // The SDK reads the same stream from the same stand-in, in a node process.
  std::string script = std::string(ORV_SOURCE_DIR) + "/bench/claude/sdk_stream.mjs";
  for (const char* mode : {"events", "stream"}) {
    api.Enqueue(big);
    std::string cmd = "cd '" ORV_SOURCE_DIR "' && node '" + script + "' '" + api.BaseURL() +
                      "' " + mode + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return;
    char line[512] = {0};
    std::string output;
    while (fgets(line, sizeof line, pipe) != nullptr) output += line;
    int status = pclose(pipe);
    double sdk_seconds = std::atof(output.c_str());
    if (status != 0 || sdk_seconds <= 0) {
      std::printf("  SDK (%s): not run: %s", mode, output.c_str());
      continue;
    }
    double sdk = total / sdk_seconds / 1e6;
    std::printf("  @anthropic-ai/sdk (%s): %.2f s, %.1f MB/s -> orvandelle %.1fx\n", mode,
                sdk_seconds, sdk, ours / sdk);
  }
}

void Latency() {
  standin::Standin api;
  setenv("ORVANDELLE_API_URL", api.BaseURL().c_str(), 1);
  constexpr int kDeltas = 500;
  standin::Answer answer;
  answer.StartOnly({{"type", "text"}, {"text", ""}});
  standin::Response r = answer.Build();
  std::vector<int> delta_of_step(r.steps.size(), -1);
  for (int i = 0; i < kDeltas; ++i) {
    r.steps.push_back(standin::Step::Delay(milliseconds(2)));
    delta_of_step.push_back(-1);
    r.steps.push_back(standin::Step::Event(Delta(std::to_string(i))));
    delta_of_step.push_back(i);
  }
  r.steps.push_back(standin::Step::Event(
      {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}));
  delta_of_step.push_back(-1);

  std::vector<std::atomic<int64_t>> sent(kDeltas);
  std::vector<int64_t> received(kDeltas, 0);
  auto now_ns = [] { return Clock::now().time_since_epoch().count(); };
  api.OnStepSent([&](size_t index) {
    if (index < delta_of_step.size() && delta_of_step[index] >= 0) {
      sent[delta_of_step[index]] = now_ns();
    }
  });
  api.Enqueue(r);
  claude::StreamOutcome out = claude::Client("bench").Stream(
      {},
      [&](const claude::StreamEvent& e) {
        if (e.t == "delta") received[std::atoi(std::string(e.text).c_str())] = now_ns();
      },
      SimpleRequest());
  std::vector<double> micros;
  for (int i = 0; i < kDeltas; ++i) {
    if (received[i] != 0 && sent[i] != 0) micros.push_back((received[i] - sent[i]) / 1000.0);
  }
  if (!out.status.ok() || micros.empty()) {
    std::printf("latency: not measured (%s)\n", out.status.message().c_str());
    return;
  }
  std::sort(micros.begin(), micros.end());
  std::printf("delta latency (stand-in write -> callback), %zu deltas: median %.0f us, "
              "p99 %.0f us, max %.0f us\n",
              micros.size(), micros[micros.size() / 2], micros[micros.size() * 99 / 100],
              micros.back());
}

// How long after a stop each stage's call returns.
void Cancellation() {
  standin::Standin api;
  auto measure = [&](const char* stage, const std::string& url, auto ready, auto call) {
    setenv("ORVANDELLE_API_URL", url.c_str(), 1);
    std::stop_source stop;
    std::atomic<int64_t> fired{0};
    std::jthread stopper([&] {
      while (!ready()) std::this_thread::sleep_for(milliseconds(2));
      std::this_thread::sleep_for(milliseconds(100));
      fired = Clock::now().time_since_epoch().count();
      stop.request_stop();
    });
    call(stop.get_token());
    double ms = (Clock::now().time_since_epoch().count() - fired.load()) / 1e6;
    stopper.join();
    std::printf("  %-28s %.2f ms\n", stage, ms);
  };
  std::printf("stop -> call returns:\n");
  claude::Request request = SimpleRequest();

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd, 8);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  measure("connecting (TLS handshake)", "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)),
          [] { return true; },
          [&](std::stop_token s) { claude::Client("b").Stream(s, nullptr, request); });
  close(fd);

  standin::Response slow = standin::Answer().Stop("end_turn").Build();
  slow.head_delay = milliseconds(3600 * 1000);
  api.Enqueue(slow);
  size_t seen = 0;
  auto next_request = [&] { return api.Requests().size() > seen; };
  measure("waiting for the answer", api.BaseURL(), next_request,
          [&](std::stop_token s) { claude::Client("b").Stream(s, nullptr, request); });

  seen = api.Requests().size();
  api.Enqueue(standin::Answer().Text("da").Hang().Build());
  measure("streaming", api.BaseURL(), next_request,
          [&](std::stop_token s) { claude::Client("b").Stream(s, nullptr, request); });

  seen = api.Requests().size();
  api.Enqueue(standin::Response::APIError(529, "overloaded_error", "Overloaded"));
  measure("waiting between attempts", api.BaseURL(), next_request,
          [&](std::stop_token s) { claude::Client("b").Stream(s, nullptr, request); });
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  Throughput(megabytes);
  Latency();
  Cancellation();
  return 0;
}
