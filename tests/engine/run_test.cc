#include "engine/run.h"

#include <thread>

#include <gtest/gtest.h>

namespace orv::engine {
namespace {

using namespace std::chrono_literals;

Json Ev(int n) { return Json{{"t", "delta"}, {"n", n}}; }

std::vector<std::string> Texts(const engine::Run::Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& e : s.events) out.push_back(*e);
  return out;
}

TEST(RunTest, ListenersJoiningAtDifferentMomentsSeeEverythingInOrder) {
  auto run = std::make_shared<engine::Run>("abcdef0123456789ab");
  auto early = engine::Run::Subscribe(run);
  run->Emit(Ev(1));
  auto late = engine::Run::Subscribe(run);
  run->Emit(Ev(2));
  std::vector<std::string> want = {R"({"t":"delta","n":1})", R"({"t":"delta","n":2})"};
  EXPECT_EQ(Texts(early->Take(0)), want);
  EXPECT_EQ(Texts(late->Take(0)), want);
}

TEST(RunTest, SnapshotIndexIsClamped) {
  auto run = std::make_shared<engine::Run>("c");
  auto sub = engine::Run::Subscribe(run);
  run->Emit(Ev(1));
  EXPECT_TRUE(sub->Take(5).events.empty());
  EXPECT_EQ(sub->Take(-3).events.size(), 1u);
  EXPECT_FALSE(sub->Take(0).done);
}

TEST(RunTest, WakeUpsCoalesceAndFinishWakesAWaitingListener) {
  auto run = std::make_shared<engine::Run>("c");
  auto sub = engine::Run::Subscribe(run);
  for (int i = 0; i < 1000; ++i) run->Emit(Ev(i));
  std::stop_source never;
  EXPECT_TRUE(sub->Wait(never.get_token(), 0ms));
  EXPECT_FALSE(sub->Wait(never.get_token(), 0ms)) << "more than one pending wake-up";
  EXPECT_EQ(sub->Take(0).events.size(), 1000u);

  std::thread finisher([&] {
    std::this_thread::sleep_for(20ms);
    run->Finish();
  });
  EXPECT_TRUE(sub->Wait(never.get_token(), 10s));
  finisher.join();
  engine::Run::Snapshot s = sub->Take(1000);
  EXPECT_TRUE(s.done);
  EXPECT_TRUE(s.events.empty());
}

TEST(RunTest, WaitEndsWhenTheListenerIsStopped) {
  auto run = std::make_shared<engine::Run>("c");
  auto sub = engine::Run::Subscribe(run);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(sub->Wait(stop.get_token(), 10s));
  stopper.join();
}

TEST(RunTest, AnswerDeliversOnceToAWaitingStep) {
  auto run = std::make_shared<engine::Run>("c");
  EXPECT_FALSE(run->Answer("unbekannt", "once"));
  auto slot = run->AskPermission("p1");
  EXPECT_TRUE(run->Answer("p1", "always"));
  EXPECT_FALSE(run->Answer("p1", "once"));
  std::stop_source never;
  EXPECT_EQ(slot->Take(never.get_token(), 0ms), "always");
}

TEST(RunTest, UnsubscribedListenerIsNotWoken) {
  auto run = std::make_shared<engine::Run>("c");
  std::weak_ptr<engine::Run> weak = run;
  {
    auto sub = engine::Run::Subscribe(run);
  }
  run->Emit(Ev(1));  // must not touch the gone listener
  run.reset();
  EXPECT_TRUE(weak.expired()) << "a listener kept the run alive";
}

}  // namespace
}  // namespace orv::engine
