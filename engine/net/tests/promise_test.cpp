/*
 * Checks how promises settle, chain, combine, time out and are awaited, all on one thread.
 * Callbacks run inside the Resolve or Reject call that triggers them, so each check can follow
 * directly without a loop. Time comes from a Timers object advanced by hand, and routines are
 * resumed by a small driver in place of the engine.
 */
#include "engine/net/promise.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::net {
namespace {

TEST(Promise, SettlesOnceWhicheverComesFirst) {
  struct Case {
    const char* name;
    bool resolveFirst;
  };
  for (Case c : {Case{"resolve then reject", true}, Case{"reject then resolve", false}}) {
    SCOPED_TRACE(c.name);
    Promise<int> p;
    int calls = 0;
    p.OnSettled([&] { ++calls; });
    if (c.resolveFirst) {
      EXPECT_TRUE(p.Resolve(7));
      // The return value tells whether this call settled the promise. Later calls return false and
      // leave the first outcome alone, so the value stays 7.
      EXPECT_FALSE(p.Reject("late"));
      EXPECT_FALSE(p.Resolve(8));
      EXPECT_EQ(p.Value(), 7);
    } else {
      EXPECT_TRUE(p.Reject("first"));
      EXPECT_FALSE(p.Resolve(7));
      EXPECT_EQ(p.ErrorText(), "first");
      EXPECT_THROW(p.Value(), PromiseError);
    }
    EXPECT_EQ(calls, 1);
    // Added after settling: runs at once, once.
    p.OnSettled([&] { ++calls; });
    EXPECT_EQ(calls, 2);
  }
}

TEST(Promise, ThenChainsValuesPromisesAndErrors) {
  Promise<int> src;
  // Copies of a promise share one state: the handler below returns a copy, and resolving this one
  // still releases the chain.
  Promise<std::string> inner;
  std::vector<std::string> seen;
  auto chained = src.Then([](int v) { return v * 2; })
                     .Then([&](int v) {
                       seen.push_back("doubled " + std::to_string(v));
                       return inner;  // flattened: the chain waits for it
                     })
                     .Then([&](const std::string& s) { seen.push_back("inner " + s); });
  // Both leading handlers run before this returns: 21 becomes 42, then the chain stays pending on
  // the inner promise.
  src.Resolve(21);
  EXPECT_TRUE(chained.IsPending());
  inner.Resolve("done");
  EXPECT_TRUE(chained.IsResolved());
  EXPECT_EQ(seen, (std::vector<std::string>{"doubled 42", "inner done"}));

  // A throw inside Then rejects downstream, skipping later Then and reaching Catch.
  Promise<int> p2;
  bool skipped = true;
  std::string caught;
  auto tail = p2.Then([](int) -> int { throw std::runtime_error("boom"); })
                  .Then([&](int) { skipped = false; return 0; })
                  .Catch([&](const std::string& e) { caught = e; });
  p2.Resolve(1);
  EXPECT_TRUE(skipped);
  EXPECT_EQ(caught, "boom");
  EXPECT_TRUE(tail.IsRejected()) << "an observing Catch keeps the rejection";
}

TEST(Promise, CatchRecoversAndFinallyRunsOnBothOutcomes) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "rejected" : "resolved");
    Promise<int> p;
    int finallyRuns = 0;
    // A Catch handler that returns a value recovers: the rejected run ends as -1, while the
    // resolved run passes its 5 through untouched.
    auto out = p.Catch([](const std::string&) { return -1; }).Finally([&] { ++finallyRuns; });
    fail ? (void)p.Reject("x") : (void)p.Resolve(5);
    ASSERT_TRUE(out.IsResolved());
    EXPECT_EQ(out.Value(), fail ? -1 : 5);
    EXPECT_EQ(finallyRuns, 1);
  }
  // Finally that throws turns the outcome into its error.
  Promise<void> v;
  auto f = v.Finally([] { throw std::runtime_error("cleanup failed"); });
  v.Resolve();
  EXPECT_EQ(f.ErrorText(), "cleanup failed");
}

TEST(Promise, AllKeepsOrderAndRejectsOnFirstError) {
  // Sizing the vector this way constructs three separate promises; filling it with copies of one
  // would make them share a state.
  std::vector<Promise<int>> ps(3);
  auto all = All(ps);
  // Settled in the order 3, 1, 2, yet the result follows the positions in the input.
  ps[2].Resolve(3);
  ps[0].Resolve(1);
  EXPECT_TRUE(all.IsPending());
  ps[1].Resolve(2);
  ASSERT_TRUE(all.IsResolved());
  EXPECT_EQ(all.Value(), (std::vector<int>{1, 2, 3}));

  std::vector<Promise<void>> vs(2);
  auto allVoid = All(vs);
  vs[1].Reject("second failed");
  EXPECT_EQ(allVoid.ErrorText(), "second failed");
  vs[0].Resolve();  // a late success changes nothing
  EXPECT_TRUE(allVoid.IsRejected());

  // With nothing to wait for, it must resolve at once or it would stay pending for good.
  EXPECT_TRUE(All(std::vector<Promise<int>>{}).IsResolved());
}

TEST(Promise, TimeoutRejectsOnlyWhenTheClockRunsOut) {
  Timers timers;
  Promise<int> slow;
  auto t = WithTimeout(slow, 2.0, timers);
  timers.Advance(0);  // paused time: nothing falls due
  // 1.5 and 0.5 add up to exactly 2 in binary, so the second step lands on the deadline itself,
  // which already counts as due.
  timers.Advance(1.5);
  EXPECT_TRUE(t.IsPending());
  timers.Advance(0.5);
  ASSERT_TRUE(t.IsRejected());
  EXPECT_EQ(t.ErrorText(), "timed out after 2 s");
  slow.Resolve(1);  // too late
  EXPECT_TRUE(t.IsRejected());

  Promise<int> fast;
  auto t2 = WithTimeout(fast, 2.0, timers);
  fast.Resolve(9);
  EXPECT_EQ(t2.Value(), 9);
  EXPECT_EQ(timers.Pending(), 0u) << "a settled promise cancels its deadline";
}

// Drives a routine by hand the way the scheduler does: resume while its Until condition holds.
struct Driver {
  Routine::Handle h;
  // Release hands over the coroutine handle, which the destructor destroys. The first resume runs
  // the body up to its first unmet co_await.
  explicit Driver(Routine r) : h(r.Release()) { h.resume(); }
  ~Driver() { h.destroy(); }
  bool Step() {
    auto& w = h.promise().wait;
    if (h.done()) return false;
    // True means still waiting, so the body is not resumed.
    if (w.kind == WaitKind::Until && w.pred && !w.pred()) return true;
    // Cleared before resuming, because the body stores its next wait while it runs; clearing
    // afterwards would erase it.
    w = {};
    h.resume();
    return !h.done();
  }
};

TEST(Promise, AwaitableFromRoutines) {
  Promise<std::string> p;
  Promise<void> failing;
  std::vector<std::string> log;
  // The coroutine reaches its captures through this closure object, so the closure is a named
  // local declared before the driver and outlives it.
  auto body = [&]() -> Routine {
    log.push_back("start");
    std::string v = co_await p;
    log.push_back("got " + v);
    try {
      co_await failing;
    } catch (const std::exception& e) {
      log.push_back(std::string("caught ") + e.what());
    }
  };
  Driver d(body());
  EXPECT_TRUE(d.Step());
  EXPECT_EQ(log, (std::vector<std::string>{"start"}));
  p.Resolve("value");
  EXPECT_TRUE(d.Step());
  failing.Reject("nope");
  // The rejection is thrown into the body, which catches it and runs to its end, so there is
  // nothing left to step.
  EXPECT_FALSE(d.Step());
  EXPECT_EQ(log, (std::vector<std::string>{"start", "got value", "caught nope"}));
}

}  // namespace
}  // namespace zv::net
