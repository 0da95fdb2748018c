/*
 * Runs tweens through a real Engine frame by frame and compares values, callback order and handle
 * state with figures worked out by hand. The fixture makes a fresh engine per test, builds float
 * tweens over local variables and collects callback names in a shared log. Nothing moves between
 * calls to Frame, so a test changes state, runs a span of simulated time and then checks the
 * result. Log messages go to a capture sink, which lets the tests check refusals and contained
 * exceptions as well as values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/tween/transform_tweens.h"
#include "engine/tween/tween_manager.h"

using namespace zv;

namespace {

// The sink is added before the engine exists and removed after the engine is gone, so messages
// logged while the engine starts, runs or shuts down still reach it.
class TweenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    engine = std::make_unique<Engine>();
    tm = &engine->Service<TweenManager>();
  }
  void TearDown() override {
    engine.reset();
    Log::RemoveSink(capture);
    Log::SetStderr(true);
  }
  // Frames of 0.1 s (below the engine's cap on one frame's scaled delta).
  void Run(double seconds, double step = 0.1) {
    // Rounds instead of truncating, because 0.3 / 0.1 is slightly below 3 in floating point and a
    // plain cast would run two frames instead of three.
    int n = static_cast<int>(std::lround(seconds / step));
    for (int i = 0; i < n; ++i) engine->Frame(step);
  }
  // The getter and setter capture v by reference, so v has to outlive the frames in which the
  // tween runs. The start value is not passed in: the tween reads it through the getter when it
  // starts.
  Tween Float(float& v, float end, float d) {
    return tm->To([&v] { return v; }, [&v](float x) { v = x; }, end, d);
  }
  // Captures the text by value, since the callback fires long after the argument is gone, and
  // appends it to log so that the order of events can be compared as one vector.
  TweenCallback Rec(std::string what) {
    return [this, what] { log.push_back(what); };
  }

  std::shared_ptr<CaptureSink> capture;
  std::unique_ptr<Engine> engine;
  TweenManager* tm = nullptr;
  std::vector<std::string> log;
};

}  // namespace

// Sets no ease, so the default shapes the value: from 2 to 6, half time gives 2 + 4 * 0.75 = 5.
// The last Run goes past the end to show that the completion callback does not fire a second time.
TEST_F(TweenTest, DefaultEaseIsOutQuadAndEndsExactly) {
  float v = 2;
  Tween t = Float(v, 6, 1).OnComplete(Rec("complete"));
  Run(0.5);
  EXPECT_NEAR(v, 2 + 4 * 0.75f, 1e-5);  // out-quad at half time is 0.75
  Run(0.5);
  EXPECT_FLOAT_EQ(v, 6);
  EXPECT_EQ(log, std::vector<std::string>{"complete"});
  EXPECT_FALSE(t.IsActive());  // auto-killed
  Run(0.5);
  EXPECT_EQ(log.size(), 1u);
}

// Expected values follow from loop index and position. Restart at 2.5 is loop 2 at 0.5, so 5; Yoyo
// at 1.3 is loop 1 coming back, so 10 - 3 = 7; Yoyo at 2.4 is loop 2 going forward again, so 4.
// The step count includes the final loop, which is why three finished loops give 3.
TEST_F(TweenTest, LoopsRestartAndYoyo) {
  struct Case {
    LoopType type;
    int loops;
    double at;
    float expected;
    int stepCompletes;
    bool complete;
  };
  const Case cases[] = {
      {LoopType::Restart, 3, 0.5, 5, 0, false},  {LoopType::Restart, 3, 1.3, 3, 1, false},
      {LoopType::Restart, 3, 2.5, 5, 2, false},  {LoopType::Restart, 3, 3.0, 10, 3, true},
      {LoopType::Yoyo, 2, 1.3, 7, 1, false},     {LoopType::Yoyo, 2, 2.0, 0, 2, true},
      {LoopType::Yoyo, 3, 2.4, 4, 2, false},     {LoopType::Yoyo, -1, 4.2, 2, 4, false},
      {LoopType::Restart, -1, 10.5, 5, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("loops=" + std::to_string(c.loops) + " at=" + std::to_string(c.at));
    float v = 0;
    int steps = 0;
    Tween t = Float(v, 10, 1).SetEase(Ease::Linear).SetLoops(c.loops, c.type).OnStepComplete([&] { ++steps; });
    Run(c.at);
    EXPECT_NEAR(v, c.expected, 1e-4);
    EXPECT_EQ(steps, c.stepCompletes);
    // A finished tween has already been killed here, yet the handle still reports completion,
    // because it shares the node and the flag outlives the kill.
    EXPECT_EQ(t.IsComplete(), c.complete);
    // Unfinished cases, such as the infinite ones, would otherwise keep calling a setter that
    // refers to this iteration's v and steps after they go out of scope.
    t.Kill();
  }
}

// The delay is used up by exactly five frames, so the start value is read on the fifth with no
// time left over. From 4 to 10, half a second later gives 7, and Elapsed leaves the delay out of
// its count.
TEST_F(TweenTest, DelayTakesStartValueWhenItStarts) {
  float v = 0;
  Tween t = Float(v, 10, 1).SetEase(Ease::Linear).SetDelay(0.5).OnStart(Rec("start"));
  Run(0.3);
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(log.empty());
  v = 4;  // changed during the delay: the tween starts from here
  Run(0.2);
  EXPECT_EQ(log, std::vector<std::string>{"start"});
  EXPECT_NEAR(v, 4, 1e-5);
  Run(0.5);
  EXPECT_NEAR(v, 7, 1e-4);
  EXPECT_NEAR(t.Elapsed(), 0.5, 1e-9);
}

// After 0.2 s both stand at 2. While the scale is 0 just the unscaled one advances, to 7; at scale
// 2 the next 0.2 s adds 4 to the scaled tween and 2 to the other.
TEST_F(TweenTest, TimeScaleZeroPausesScaledTweensOnly) {
  float scaled = 0, unscaled = 0;
  Float(scaled, 10, 1).SetEase(Ease::Linear);
  Float(unscaled, 10, 1).SetEase(Ease::Linear).SetUnscaledTime();
  Run(0.2);
  engine->time().timeScale = 0;
  Run(0.5);
  EXPECT_NEAR(scaled, 2, 1e-4);
  EXPECT_NEAR(unscaled, 7, 1e-4);
  engine->time().timeScale = 2;
  Run(0.2);  // scaled time runs twice as fast
  EXPECT_NEAR(scaled, 6, 1e-4);
  EXPECT_NEAR(unscaled, 9, 1e-4);
}

// The frame carries no time at all, so this shows that a zero duration needs no elapsed time to
// reach its end and complete.
TEST_F(TweenTest, ZeroDurationAppliesAtOnce) {
  float v = 1;
  Float(v, 9, 0).OnComplete(Rec("complete"));
  engine->time().timeScale = 0;
  engine->Frame(0);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(log, std::vector<std::string>{"complete"});
  // Bad durations behave as zero rather than dividing by them.
  float w = 0;
  // NaN fails the duration > 0 test, so the tween takes the zero-duration path even with infinite
  // loops and does not spin.
  Float(w, 3, std::nanf("")).SetLoops(-1);
  engine->Frame(0);
  EXPECT_EQ(w, 3);
}

// Both stand at 3 when killed. A plain kill fires just onKill, while Kill(true) applies the end
// value and fires onComplete before onKill. The run that follows proves that the dead tweens no
// longer write their values.
TEST_F(TweenTest, KillCompleteAndCallbacks) {
  float a = 0, b = 0;
  Tween ta = Float(a, 10, 1).SetEase(Ease::Linear).OnComplete(Rec("a-complete")).OnKill(Rec("a-kill"));
  Tween tb = Float(b, 10, 1).SetEase(Ease::Linear).OnComplete(Rec("b-complete")).OnKill(Rec("b-kill"));
  Run(0.3);
  ta.Kill();  // stays where it is
  tb.Kill(true);  // jumps to the end first
  EXPECT_NEAR(a, 3, 1e-4);
  EXPECT_EQ(b, 10);
  EXPECT_EQ(log, (std::vector<std::string>{"a-kill", "b-complete", "b-kill"}));
  Run(0.5);
  EXPECT_NEAR(a, 3, 1e-4);
  // Calls on a dead handle are harmless.
  ta.Restart();
  ta.Complete();
  ta.SetEase(Ease::InQuad).OnComplete(nullptr);
  EXPECT_FALSE(ta.IsActive());
  EXPECT_FALSE(Tween().IsActive());
}

// Setting a callback replaces the earlier one, so nullptr removes it. A throw from onUpdate is
// caught where the callback is fired, which lets the same tween go on to its end value and its
// onComplete.
TEST_F(TweenTest, OnCompleteCanBeRemovedAndThrowingCallbacksAreContained) {
  float v = 0;
  Float(v, 1, 0.2).OnComplete(Rec("never")).OnComplete(nullptr);
  float w = 0;
  Float(w, 1, 0.2).OnUpdate([] { throw std::runtime_error("bad"); }).OnComplete(Rec("w"));
  Run(0.3);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(log, std::vector<std::string>{"w"});
  EXPECT_TRUE(capture->Contains("onUpdate"));

  // A setter that throws loses its tween; the tweens after it still run.
  float after = 0;
  // The id set here turns up in the logged message, so a failing tween can be traced to its owner.
  Tween bad = tm->To([] { return 0.0f; }, [](float) { throw std::runtime_error("setter"); }, 1, 1).SetId("bad");
  Float(after, 1, 0.2);
  Run(0.3);
  EXPECT_FALSE(bad.IsActive());
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(capture->Contains("Exception in tween (bad): setter"));
}

TEST_F(TweenTest, AutoKillOffRestartsAndCompletesInfiniteLoops) {
  float v = 0;
  Tween t = Float(v, 10, 1).SetEase(Ease::Linear).SetAutoKill(false);
  Run(1.2);
  EXPECT_TRUE(t.IsActive());
  EXPECT_TRUE(t.IsComplete());
  // Restart writes the start value straight away, so v is 0 before another frame runs.
  t.Restart();
  EXPECT_EQ(v, 0);
  Run(0.5);
  EXPECT_NEAR(v, 5, 1e-4);

  float w = 0;
  Tween inf = Float(w, 10, 1).SetEase(Ease::Linear).SetLoops(-1).OnComplete(Rec("done"));
  Run(0.3);
  // An infinite tween has no final loop, so Complete jumps to the end of the current one, and
  // auto-kill then ends the tween.
  inf.Complete();
  EXPECT_EQ(w, 10);
  EXPECT_EQ(log, std::vector<std::string>{"done"});
  EXPECT_FALSE(inf.IsActive());
}

// All three reach 2 before the pause, then a1 alone climbs to 4. Killing by targetA removes a1 and
// a2 where they stand; b, resumed through its id, goes from 2 to 4 and is then completed to 10.
// The returned numbers are counts of the tweens affected, and a paused tween does not count as
// tweening.
TEST_F(TweenTest, ControlByTargetAndId) {
  int targetA = 0, targetB = 0;
  float a1 = 0, a2 = 0, b = 0;
  Float(a1, 10, 1).SetTarget(&targetA).SetEase(Ease::Linear);
  Float(a2, 10, 1).SetTarget(&targetA).SetEase(Ease::Linear).SetId("intro");
  Float(b, 10, 1).SetTarget(&targetB).SetEase(Ease::Linear).SetId("intro");
  Run(0.2);
  EXPECT_EQ(tm->Pause("intro"), 2);  // a string literal is an id, not a target pointer
  EXPECT_FALSE(tm->IsTweening("intro"));
  Run(0.2);
  EXPECT_NEAR(a1, 4, 1e-4);
  EXPECT_NEAR(a2, 2, 1e-4);
  EXPECT_NEAR(b, 2, 1e-4);
  EXPECT_EQ(tm->Play(std::string("intro")), 2);
  EXPECT_EQ(tm->Kill(&targetA), 2);
  EXPECT_FALSE(tm->IsTweening(&targetA));
  EXPECT_TRUE(tm->IsTweening(&targetB));
  Run(0.2);
  EXPECT_NEAR(a1, 4, 1e-4);
  EXPECT_NEAR(b, 4, 1e-4);
  EXPECT_EQ(tm->Complete(&targetB), 1);
  EXPECT_EQ(b, 10);
  EXPECT_EQ(tm->ActiveCount(), 0u);
  EXPECT_EQ(tm->Kill("nothing"), 0);
  EXPECT_EQ(tm->Kill(static_cast<const void*>(nullptr)), 0);

  // An object matches its own tweens and those linked to it, such as its transform's.
  Object* o = engine->CreateObject("Owner");
  float c = 0;
  tweens::LocalMoveX(o->transform(), 5, 1);
  Float(c, 1, 1).SetTarget(o);
  // Has neither target nor link, so it is the one tween left after Kill(o) removes the transform's
  // and the owner's.
  Float(c, 1, 1);
  EXPECT_TRUE(tm->IsTweening(o));
  EXPECT_EQ(tm->Kill(o), 2);
  EXPECT_EQ(tm->ActiveCount(), 1u);
}

// The timeline is x over 0 to 1, y over 0 to 0.5, a gap until 1.5 and x again until 2.5. Join goes
// back to the last added tween's start, which a callback in between does not change. Callbacks are
// given out of time order on purpose, to show that they fire by position.
TEST_F(TweenTest, SequenceTimelineWithCallbacks) {
  float x = 0, y = 0;
  Sequence s = tm->NewSequence();
  s.OnStart(Rec("start")).OnComplete(Rec("complete"));
  s.Append(Float(x, 10, 1).SetEase(Ease::Linear).OnComplete(Rec("x-done")))
      .AppendCallback(Rec("after-x"))
      .Join(Float(y, 5, 0.5).SetEase(Ease::Linear))  // joins the x tween, at 0
      .AppendInterval(0.5)
      .Append(Float(x, 0, 1).SetEase(Ease::Linear))  // starts from where the first left x
      .InsertCallback(0.25, Rec("quarter"))
      .PrependCallback(Rec("at-zero"));
  EXPECT_DOUBLE_EQ(s.Duration(), 2.5);
  Run(0.3);
  EXPECT_NEAR(x, 3, 1e-4);
  EXPECT_NEAR(y, 3, 1e-4);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "at-zero", "quarter"}));
  Run(1.0);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "at-zero", "quarter", "x-done", "after-x"}));
  Run(0.7);  // halfway through the second x tween, which starts after the interval at 1.5
  EXPECT_NEAR(x, 5, 1e-4);
  Run(1.0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(log.back(), "complete");
  EXPECT_FALSE(s.IsActive());
}

// One loop lasts 2 s. At 1.5 the second tween is halfway from 10 to 20, so 15. At 2.3 the sequence
// is 0.3 into loop two, and x is 3 because both tweens were wound back before the first one ran
// again.
TEST_F(TweenTest, SequenceLoopsRewindTheirTweens) {
  float x = 0;
  int calls = 0;
  Sequence s = tm->NewSequence();
  s.Append(Float(x, 10, 1).SetEase(Ease::Linear))
      .Append(Float(x, 20, 1).SetEase(Ease::Linear))
      .InsertCallback(0, [&] { ++calls; })
      .SetLoops(2, LoopType::Restart);
  Run(1.5);
  EXPECT_NEAR(x, 15, 1e-4);
  Run(0.8);  // 0.3 into the second loop: back at the start
  EXPECT_NEAR(x, 3, 1e-4);
  EXPECT_EQ(calls, 2);  // a callback at 0 runs at each loop's start
  Run(1.7);
  EXPECT_EQ(x, 20);
  EXPECT_TRUE(s.IsComplete());

  float y = 0;
  Sequence yoyo = tm->NewSequence();
  yoyo.Append(Float(y, 10, 1).SetEase(Ease::Linear)).AppendInterval(1).SetLoops(2, LoopType::Yoyo);
  Run(2.5);  // coming back through the interval
  EXPECT_NEAR(y, 10, 1e-4);
  Run(1.0);  // then halfway down the tween
  EXPECT_NEAR(y, 5, 1e-4);
  Run(0.5);
  EXPECT_NEAR(y, 0, 1e-4);
}

// The inner delay becomes part of the timeline: y is appended at 1, starts at 1.5 and ends at 2.5.
// The sequence's own delay of 0.2 is outside Duration, so after 2.3 s in all the timeline is at
// 2.1 and y is at 6.
TEST_F(TweenTest, DelaysInsideAndOnSequences) {
  float x = 0, y = 0;
  Sequence s = tm->NewSequence();
  s.Append(Float(x, 10, 1).SetEase(Ease::Linear))
      .Append(Float(y, 10, 1).SetEase(Ease::Linear).SetDelay(0.5))  // waits after x is done
      .OnStart(Rec("start"))
      .SetDelay(0.2);
  EXPECT_DOUBLE_EQ(s.Duration(), 2.5);
  Run(0.1);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(x, 0);
  Run(1.4);  // 1.3 into the sequence: x done, y still waiting
  EXPECT_EQ(log, std::vector<std::string>{"start"});
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 0);
  Run(0.8);
  EXPECT_NEAR(y, 6, 1e-4);
  // Pausing the sequence holds every tween in it.
  s.Pause();
  Run(0.5);
  EXPECT_NEAR(y, 6, 1e-4);
  EXPECT_FALSE(s.IsPlaying());
  s.Play();
  Run(0.4);
  EXPECT_EQ(y, 10);
  EXPECT_FALSE(s.IsActive());
}

// Inner lasts 2 and outer 3 per pass, so two passes make 6. On the way back, time t sits at 6 - t:
// at 3.5 s b is at half, at 4.5 s the inner sequence is at 1.5, and at 5.5 s it is at 0.5, having
// crossed its callback at 1 a second time.
TEST_F(TweenTest, NestedSequencesAndBackwardCallbacks) {
  float a = 0, b = 0;
  Sequence inner = tm->NewSequence();
  inner.Append(Float(a, 10, 1).SetEase(Ease::Linear)).AppendCallback(Rec("inner-mid")).Append(Float(a, 0, 1).SetEase(Ease::Linear));
  Sequence outer = tm->NewSequence();
  outer.Append(inner).Append(Float(b, 4, 1).SetEase(Ease::Linear)).SetLoops(2, LoopType::Yoyo);
  EXPECT_DOUBLE_EQ(outer.Duration(), 6);
  Run(1.5);
  EXPECT_NEAR(a, 5, 1e-4);
  Run(1.0);
  EXPECT_NEAR(a, 0, 1e-4);
  EXPECT_NEAR(b, 2, 1e-4);
  Run(1.0);  // 0.5 back into the yoyo: b returns first
  EXPECT_NEAR(b, 2, 1e-4);
  EXPECT_EQ(a, 0);
  Run(1.0);  // 1.5 back: inside the inner sequence's second half
  EXPECT_NEAR(a, 5, 1e-4);
  Run(1.0);  // past the inner callback going backwards: it fires again
  EXPECT_NEAR(a, 5, 1e-4);
  EXPECT_EQ(log, (std::vector<std::string>{"inner-mid", "inner-mid"}));
  Run(1.0);
  EXPECT_EQ(a, 0);
  EXPECT_FALSE(outer.IsActive());
}

// Three callbacks share time 1 and run in the order they were added. The second kills the sequence
// from inside its own update, so neither the third callback nor the last tween runs, and onKill
// fires without onComplete.
TEST_F(TweenTest, KillInTheMiddleOfASequence) {
  float x = 0;
  Sequence s = tm->NewSequence();
  Tween inner = Float(x, 10, 1).SetEase(Ease::Linear);
  s.Append(inner).AppendCallback(Rec("one")).AppendCallback([&] { s.Kill(); }).AppendCallback(Rec("two"));
  s.Append(Float(x, 0, 1)).OnKill(Rec("killed")).OnComplete(Rec("complete"));
  // The manager no longer drives the nested tween, and nested tweens cannot be controlled alone.
  inner.Pause();
  EXPECT_TRUE(inner.IsNested());
  Run(1.1);
  EXPECT_EQ(log, (std::vector<std::string>{"one", "killed"}));
  EXPECT_EQ(x, 10);
  EXPECT_FALSE(inner.IsActive());
  Run(1.0);
  EXPECT_EQ(x, 10);
}

// A refused item leaves the timeline untouched, hence the duration of 0. The cycle is found by
// walking from s up through its parent outer, which was legally given s a line earlier.
TEST_F(TweenTest, SequenceRefusesBadItems) {
  float x = 0;
  Tween started = Float(x, 1, 1);
  Run(0.1);
  Sequence s = tm->NewSequence();
  s.Append(started);                 // already running
  s.Append(s);                       // itself
  Sequence outer = tm->NewSequence();
  outer.Append(s);
  s.Append(outer);                   // a cycle through its parent
  EXPECT_FALSE(started.IsNested());
  EXPECT_EQ(s.Duration(), 0);
  EXPECT_TRUE(capture->Contains("only a fresh tween"));
  EXPECT_TRUE(capture->Contains("cannot contain itself"));
  // Prepend and intervals move the timeline.
  float y = 0;
  Sequence p = tm->NewSequence();
  p.Append(Float(y, 10, 1).SetEase(Ease::Linear)).PrependInterval(0.5);
  Run(1.0);
  EXPECT_NEAR(y, 5, 1e-4);
}

// With 0.1 s frames a 0.45 s delay ends on the fifth frame. The curve reaches 1 at half time and
// stays there, so c is already 10, while the cube of 0.5 gives f = 1.25.
TEST_F(TweenTest, DelayedCallAndCustomEases) {
  tm->DelayedCall(0.45, Rec("called"));
  Run(0.4);
  EXPECT_TRUE(log.empty());
  Run(0.1);
  EXPECT_EQ(log, std::vector<std::string>{"called"});

  float c = 0, f = 0;
  Float(c, 10, 1).SetEase(Curve({{0, 0, 0, 0}, {0.5f, 1, 0, 0}, {1, 1, 0, 0}}));
  Float(f, 10, 1).SetEase([](float t) { return t * t * t; });
  Run(0.5);
  EXPECT_NEAR(c, 10, 1e-4);
  EXPECT_NEAR(f, 1.25f, 1e-4);
}

// From swaps the roles of the values: v jumps to 1 and travels back to 5, passing 3 at half time.
// With SetRelative the 2 is an offset, so r ends at 5 + 2 = 7.
TEST_F(TweenTest, FromAndRelative) {
  float v = 5;
  Float(v, 1, 1).SetEase(Ease::Linear).From();
  EXPECT_EQ(v, 1);  // applied at once
  Run(0.5);
  EXPECT_NEAR(v, 3, 1e-4);
  float r = 5;
  Float(r, 2, 1).SetEase(Ease::Linear).SetRelative();
  Run(1.0);
  EXPECT_NEAR(r, 7, 1e-4);
}

TEST_F(TweenTest, PropertyFormsForOtherModules) {
  // What UI and render build on: one axis of a vector, the alpha of a colour.
  Vec2 anchored{10, 20};
  Color tint{0.2f, 0.4f, 0.6f, 1};
  // Two tweens write the same vector, and both results survive because each changes just its own
  // axis: x goes from 10 to 110 and y from 20 to 0.
  tm->ToAxis([&] { return anchored; }, [&](Vec2 v) { anchored = v; }, 0, 110, 1).SetEase(Ease::Linear);
  tm->ToAxis([&] { return anchored; }, [&](Vec2 v) { anchored = v; }, 1, 0, 1).SetEase(Ease::Linear);
  tm->ToAlpha([&] { return tint; }, [&](Color c) { tint = c; }, 0, 1).SetEase(Ease::Linear);
  Run(0.5);
  EXPECT_NEAR(anchored.x, 60, 1e-4);
  EXPECT_NEAR(anchored.y, 10, 1e-4);
  EXPECT_NEAR(tint.a, 0.5f, 1e-5);
  EXPECT_EQ(tint.r, 0.2f);  // the colour itself is left alone
  Color to{1, 0, 0, 0};
  Color c{0, 0, 1, 1};
  tm->To([&] { return c; }, [&](Color v) { c = v; }, to, 1).SetEase(Ease::Linear);
  Run(0.5);
  EXPECT_NEAR(c.r, 0.5f, 1e-5);
  EXPECT_NEAR(c.b, 0.5f, 1e-5);
}

// MoveX and MoveY run together on one position without undoing each other, and z stays at 3. Kill
// returns 3 for the two moves and the scale.
TEST_F(TweenTest, TransformTweensCombineAxesAndTurnTheShortWay) {
  Object* o = engine->CreateObject("Box");
  Transform& t = o->transform();
  t.SetLocalPosition({1, 2, 3});
  tweens::MoveX(t, 11, 1).SetEase(Ease::Linear);
  tweens::MoveY(t, 12, 1).SetEase(Ease::Linear);
  tweens::Scale(t, 3.0f, 1).SetEase(Ease::Linear);
  Run(0.5);
  EXPECT_NEAR(t.position().x, 6, 1e-4);
  EXPECT_NEAR(t.position().y, 7, 1e-4);
  EXPECT_NEAR(t.position().z, 3, 1e-4);
  EXPECT_NEAR(t.localScale().x, 2, 1e-4);
  EXPECT_TRUE(tweens::IsTweening(t));
  EXPECT_EQ(tweens::Kill(t), 3);

  Object* spinner = engine->CreateObject("Spinner");
  Transform& s = spinner->transform();
  s.SetLocalEulerAngles({0, 0, 350});
  // From 350 to 10 the short way is 20 degrees forward, so half time lands on the wrap point. The
  // check accepts both sides of it, as rounding may give a reading just above 0 or just below 360.
  tweens::LocalRotateZ(s, 10, 1).SetEase(Ease::Linear);
  Run(0.5);
  float z = s.localEulerAngles().z;
  EXPECT_TRUE(z < 1e-2 || z > 360 - 1e-2) << z;  // through 0, not back through 180
  Run(0.5);
  EXPECT_NEAR(s.localEulerAngles().z, 10, 1e-3);

  tweens::LocalRotateZ(s, 360, 1).SetEase(Ease::Linear).SetRelative();
  Run(0.5);
  EXPECT_NEAR(s.localEulerAngles().z, 190, 1e-2);  // a relative turn goes the whole way

  tweens::Rotate(s, Quat::Euler(0, 90, 0), 1);
  Run(1.0);
  EXPECT_NEAR(s.eulerAngles().y, 90, 1e-2);
}

TEST_F(TweenTest, DestroyedTargetKillsItsTweens) {
  Object* o = engine->CreateObject("Doomed");
  Object* keep = engine->CreateObject("Kept");
  Tween alone = tweens::LocalMoveX(o->transform(), 10, 1).OnComplete(Rec("never"));
  Sequence s = tm->NewSequence();
  s.Append(tweens::LocalMoveY(o->transform(), 5, 1));
  s.Join(tweens::LocalMoveY(keep->transform(), 5, 1).SetEase(Ease::Linear));
  Run(0.2);
  engine->Destroy(o);
  Run(0.5);
  EXPECT_FALSE(alone.IsActive());
  EXPECT_TRUE(s.IsActive());  // the sequence goes on for the object that is left
  EXPECT_NEAR(keep->transform().localPosition().y, 3.5f, 1e-4);
  alone.Complete();
  Run(1.0);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(s.IsActive());

  // A Tracked target is also a link.
  Object* linked = engine->CreateObject("Linked");
  float v = 0;
  Tween t = Float(v, 1, 1).SetTarget(linked);
  engine->Destroy(linked);  // deferred: the tween still runs in this frame
  Run(0.1);
  float last = v;
  Run(0.3);
  EXPECT_FALSE(t.IsActive());
  EXPECT_EQ(v, last);
}

TEST_F(TweenTest, ShakesStayWithinStrengthAndEndAtTheOrigin) {
  Object* o = engine->CreateObject("Shaky");
  Transform& t = o->transform();
  t.SetLocalPosition({100, 50, 0});
  // Seeds the generator and resets the position before starting, so that equal seeds give equal
  // paths. Ten frames of 0.1 s cover the whole duration of 1, so one sample's shake is over before
  // the next begins.
  auto sample = [&](uint64_t seed, ShakeSettings s) {
    Random::InitState(seed);
    t.SetLocalPosition({100, 50, 0});
    tweens::ShakePosition(t, 1, Vec3{10, 4, 0}, s);
    std::vector<Vec3> path;
    for (int i = 0; i < 10; ++i) {
      engine->Frame(0.1);
      path.push_back(t.localPosition());
    }
    return path;
  };
  auto a = sample(7, {});
  auto b = sample(7, {});
  EXPECT_EQ(a, b);  // the core's seed makes it repeatable
  bool moved = false;
  // Stops one short of the last point, which is checked separately for being exactly back at the
  // origin.
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    Vec3 d = a[i] - Vec3{100, 50, 0};
    EXPECT_LE(std::fabs(d.x), 10 + 1e-3);
    EXPECT_LE(std::fabs(d.y), 4 + 1e-3);
    EXPECT_EQ(d.z, 0);  // planar strength
    moved |= d.Length() > 0.5f;
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(a.back(), (Vec3{100, 50, 0}));

  // With snapping on, offsets are whole numbers, and the origin is whole too, so the positions
  // must equal their own rounding.
  ShakeSettings snap;
  snap.snapping = true;
  snap.vibrato = 30;
  for (Vec3 p : sample(3, snap)) {
    EXPECT_EQ(p.x, std::round(p.x));
    EXPECT_EQ(p.y, std::round(p.y));
  }

  // Without fade-out, the late swings are as wide as the early ones.
  ShakeSettings keep;
  keep.fadeOut = false;
  keep.randomness = 0;
  auto c = sample(5, keep);
  // Index 8 is the position after 0.9 s, close to the end. The bound sits just under 4, the
  // smaller of the two strengths, which a faded swing should not reach this late.
  EXPECT_GT((c[8] - Vec3{100, 50, 0}).Length(), 3.9f);

  // Anchored positions shake through the 2D form.
  Vec2 anchored{0, 0};
  tm->Shake([&] { return anchored; }, [&](Vec2 v) { anchored = v; }, 0.5f, Vec2{20, 20});
  // Samples the shake at 0.2 s, while it is moving, and then runs to 0.6 s, past its 0.5 s length,
  // to see it settle exactly on zero.
  Run(0.2);
  EXPECT_GT(anchored.Length(), 0.1f);
  Run(0.4);
  EXPECT_EQ(anchored, (Vec2{0, 0}));
}
