/*
 * Drives routines through an Engine one frame at a time and checks when each wait resumes and what
 * ends a routine. Tests start routines on the fixture's Host, advance the clock, then read back a
 * log, a counter or RoutineCount. On an enabled host StartRoutine runs the body up to its first
 * wait before it returns, so frames count from there. Frames steps 0.1 s by default, which turns
 * waits into frame counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"

using namespace zv;

namespace {
class Host : public Component {};

class RoutineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    engine = std::make_unique<Engine>();
    host = engine->CreateObject("Host")->AddComponent<Host>();
  }
  void TearDown() override {
    // The engine goes before stderr comes back, so anything its teardown logs stays quiet.
    engine.reset();
    Log::SetStderr(true);
  }
  void Frames(int n, double dt = 0.1) {
    for (int i = 0; i < n; ++i) engine->Frame(dt);
  }
  std::unique_ptr<Engine> engine;
  Host* host = nullptr;
  std::vector<std::string> log;
};

Routine Steps(std::vector<std::string>& log) {
  log.push_back("first");
  co_await NextFrame();
  log.push_back("second");
  co_await Seconds(0.5);
  log.push_back("after 0.5");
}
}  // namespace

// One frame resumes NextFrame and begins the 0.5 s wait; four more reach 0.4 s, and the fifth
// completes it.
TEST_F(RoutineTest, FirstSegmentRunsAtOnceThenWaits) {
  host->StartRoutine(Steps(log));
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
  Frames(1);
  EXPECT_EQ(log.size(), 2u);
  Frames(4);  // 0.4 s
  EXPECT_EQ(log.size(), 2u);
  Frames(1);
  EXPECT_EQ(log.back(), "after 0.5");
  EXPECT_EQ(engine->RoutineCount(), 0u);
}

TEST_F(RoutineTest, ScaledWaitFreezesAtTimeScaleZeroButRealWaitDoesNot) {
  bool scaled = false, real = false;
  auto S = [](bool& f) -> Routine { co_await Seconds(1); f = true; };
  auto R = [](bool& f) -> Routine { co_await RealSeconds(1); f = true; };
  host->StartRoutine(S(scaled));
  host->StartRoutine(R(real));
  engine->time().timeScale = 0;
  // Twenty frames are 2 s of real time, past the 1 s real wait, while scaled time has not moved.
  Frames(20);
  EXPECT_FALSE(scaled);
  EXPECT_TRUE(real);
  engine->time().timeScale = 1;
  // 1.1 s of scaled time, one frame of slack over the 1 s wait.
  Frames(11);
  EXPECT_TRUE(scaled);
}

TEST_F(RoutineTest, StopsWithDisableAndDestroyAndByHandle) {
  int ticks = 0;
  auto Tick = [](int& t) -> Routine {
    for (;;) {
      ++t;
      co_await NextFrame();
    }
  };
  auto h = host->StartRoutine(Tick(ticks));
  Frames(2);
  EXPECT_EQ(ticks, 3);
  host->SetEnabled(false);
  EXPECT_FALSE(h.IsRunning());
  Frames(2);
  EXPECT_EQ(ticks, 3);
  host->SetEnabled(true);
  auto h2 = host->StartRoutine(Tick(ticks));
  host->StopRoutine(h2);
  EXPECT_FALSE(h2.IsRunning());
  // The count was 3 at the disable and h2's first segment made it 4; this start makes 5, and the
  // frame of the destroy call 6.
  host->StartRoutine(Tick(ticks));
  engine->Destroy(&host->gameObject());
  Frames(3);
  EXPECT_EQ(ticks, 6) << "runs on in the frame of the destroy call, then dies with its owner";
  EXPECT_EQ(engine->RoutineCount(), 0u);
}

TEST_F(RoutineTest, RoutineCanStopItselfAndOthersSafely) {
  int after = 0;
  RoutineHandle other;
  auto Other = [](int& a) -> Routine {
    co_await NextFrame();
    ++a;
  };
  auto Self = [](Host* h, int& a) -> Routine {
    co_await NextFrame();
    h->StopAllRoutines();
    ++a;  // still runs: a stop takes effect when the routine suspends
    co_await NextFrame();
    a += 100;
  };
  other = host->StartRoutine(Other(after));
  host->StartRoutine(Self(host, after));
  Frames(3);
  // Whether Other gets its increment in before Self stops it is left open, so 1 and 2 both pass;
  // 100 or more would mean Self resumed after its own stop.
  EXPECT_LE(after, 2);
  EXPECT_LT(after, 100);
  EXPECT_EQ(engine->RoutineCount(), 0u);
}

TEST_F(RoutineTest, NestedRoutineAndUntilAndEndOfFrame) {
  bool flag = false;
  auto Inner = [](std::vector<std::string>& l) -> Routine {
    l.push_back("inner start");
    co_await Seconds(0.2);
    l.push_back("inner end");
  };
  // The body reads flag through the closure after suspending, so Outer must outlive the routine,
  // as this local does.
  auto Outer = [&](std::vector<std::string>& l) -> Routine {
    co_await Inner(l);
    l.push_back("outer after inner");
    Until flagged([&] { return flag; });
    co_await flagged;
    l.push_back("after until");
    co_await EndOfFrame();
    l.push_back("end of frame");
  };
  host->StartRoutine(Outer(log));
  EXPECT_EQ(log, (std::vector<std::string>{"inner start"}));
  Frames(3);
  EXPECT_EQ(log.back(), "outer after inner");
  flag = true;
  engine->Frame(0.1);
  EXPECT_EQ(log.back(), "end of frame") << "Until resumes after Update, end-of-frame in the same frame";
}

TEST_F(RoutineTest, ExceptionEndsRoutineWithLogLine) {
  auto cap = std::make_shared<CaptureSink>();
  Log::AddSink(cap);
  auto Bad = []() -> Routine {
    co_await NextFrame();
    throw std::runtime_error("bad wait");
  };
  host->StartRoutine(Bad());
  Frames(2);
  // Sinks receive the line even though SetUp turned stderr off.
  EXPECT_TRUE(cap->Contains("bad wait"));
  EXPECT_TRUE(cap->Contains("Host ("));
  EXPECT_EQ(engine->RoutineCount(), 0u);
  Log::RemoveSink(cap);
}

TEST_F(RoutineTest, InactiveOwnerStartsNothing) {
  host->SetEnabled(false);
  bool ran = false;
  // co_return makes this lambda a coroutine; ran staying false shows that merely calling it does
  // not run the body.
  auto R = [](bool& r) -> Routine { r = true; co_return; };
  auto h = host->StartRoutine(R(ran));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(h.IsValid());
}
