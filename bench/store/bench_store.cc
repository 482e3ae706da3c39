// Benchmarks of the chat store over 10,000 generated chats: opening (the
// index), the worst-case search that reads every file (beside ripgrep over
// the same folder) and a search that the newest chats answer.
//
//   bench_store [DATA_DIR]   (default: /tmp/orvandelle-bench-store)
// The chats are generated on the first run and reused afterwards.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chat_generator.h"
#include "store/layout.h"
#include "store/store.h"

namespace orv::store::bench {
namespace {

constexpr int kChats = 10000;
constexpr int kRuns = 5;

// Processor time (user and system) used so far by this process and its
// waited-for children, in milliseconds.
double CpuMs() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    for (const timeval& t : {u.ru_utime, u.ru_stime}) total += t.tv_sec * 1e3 + t.tv_usec / 1e3;
  }
  return total;
}

// Medians over several runs: wall time and processor time. On a busy machine
// the processor time is the fairer comparison.
struct Timing {
  double wall_ms;
  double cpu_ms;
};

Timing Measure(const std::function<void()>& work, int runs = kRuns) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    double cpu_start = CpuMs();
    work();
    cpu.push_back(CpuMs() - cpu_start);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

uint64_t FolderBytes(const std::string& dir) {
  uint64_t total = 0;
  for (const std::string& name : ListDir(dir)) {
    if (FILE* f = std::fopen((dir + "/" + name).c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      total += static_cast<uint64_t>(std::ftell(f));
      std::fclose(f);
    }
  }
  return total;
}

int Main(int argc, char** argv) {
  const std::string data_dir = argc > 1 ? argv[1] : "/tmp/orvandelle-bench-store";
  const std::string chats_dir = data_dir + "/chats";
  if (ListDir(chats_dir).size() < kChats) {
    fmt::print("generating {} chats in {} ...\n", kChats, data_dir);
    GenerateChats(data_dir, kChats);
  }
  fmt::print("{} chat files, {:.1f} MB\n", ListDir(chats_dir).size(), FolderBytes(chats_dir) / 1e6);

  size_t listed = 0;
  Timing open = Measure([&] { listed = Store(data_dir).Chats().size(); });
  fmt::print("open (index of {} chats):       {:7.1f} ms wall {:7.1f} ms cpu  (target < 300 ms)\n",
             listed, open.wall_ms, open.cpu_ms);

  Store store(data_dir);
  size_t hits = 0;
  Timing absent = Measure([&] { hits = store.Search(kAbsentWord).size(); });
  const std::string rg = fmt::format("rg -i -l {} '{}' > /dev/null", kAbsentWord, chats_dir);
  int rg_status = 0;
  Timing ripgrep = Measure([&] { rg_status = std::system(rg.c_str()); });
  fmt::print("search, word in no chat:         {:7.1f} ms wall {:7.1f} ms cpu  {} hits\n",
             absent.wall_ms, absent.cpu_ms, hits);
  fmt::print("rg -i -l, same word and folder:  {:7.1f} ms wall {:7.1f} ms cpu  (exit {})\n",
             ripgrep.wall_ms, ripgrep.cpu_ms, WEXITSTATUS(rg_status));
  fmt::print("search / rg:                     {:7.2f} wall    {:7.2f} cpu     (target <= 2)\n",
             absent.wall_ms / ripgrep.wall_ms, absent.cpu_ms / ripgrep.cpu_ms);

  Timing recent = Measure([&] { hits = store.Search(kRecentWord).size(); });
  fmt::print("search, word in the newest chats:{:7.1f} ms wall {:7.1f} ms cpu  {} hits\n",
             recent.wall_ms, recent.cpu_ms, hits);
  return 0;
}

}  // namespace
}  // namespace orv::store::bench

int main(int argc, char** argv) { return orv::store::bench::Main(argc, argv); }
