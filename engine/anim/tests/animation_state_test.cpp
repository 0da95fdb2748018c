// Tracks, cross-fades, layers, queues and the callbacks the actor code counts on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/anim/tests/tiny_rig.h"
#include "engine/core/log.h"

using namespace zv;
using namespace zv::anim;
using zv::anim::testing::TinyRig;

namespace {

// Records every state callback as "kind:animation".
struct Recorder {
  std::vector<std::string> log;
  // The handlers capture this and are not removed, so a Recorder must stay at its address, and the
  // state must not dispatch once it is gone.
  explicit Recorder(AnimationState& s) {
    s.onStart.Add([this](TrackEntry& e) { log.push_back("start:" + e.animation().name()); });
    s.onInterrupt.Add([this](TrackEntry& e) { log.push_back("interrupt:" + e.animation().name()); });
    s.onComplete.Add([this](TrackEntry& e) { log.push_back("complete:" + e.animation().name()); });
    s.onEnd.Add([this](TrackEntry& e) { log.push_back("end:" + e.animation().name()); });
  }
  int Count(const std::string& s) const { return int(std::count(log.begin(), log.end(), s)); }
};

// The bone's own rotation field in degrees, not wrapped: a caller working near 180 wraps it
// itself.
float ArmRotation(TinyRig& rig) { return rig.bone("arm").rotation; }

TEST(AnimCrossFade, MidpointBlendsBothPosesAndOutgoingKeepsAdvancing) {
  TinyRig rig;
  rig.state.SetAnimation(0, "turn", false);
  rig.Run(0.25f);  // 22.5
  auto lower = rig.state.SetAnimation(0, "lower", true);
  lower->mixDuration = 1;
  rig.Run(0.5f);
  // turn has advanced to 0.75 (67.5) while fading; halfway toward lower's 0.
  EXPECT_NEAR(rig.bone("arm").rotation, 33.75f, 1e-3f);
  // The outgoing entry hangs off the incoming one while the fade lasts. The next run brings the
  // mix to 1.1 s of 1 s, which must release it.
  ASSERT_TRUE(lower->mixingFrom());
  EXPECT_NEAR(lower->mixingFrom()->trackTime(), 0.75f, 1e-4f);
  EXPECT_NEAR(lower->MixFraction(), 0.5f, 1e-4f);
  rig.Run(0.6f);
  EXPECT_NEAR(rig.bone("arm").rotation, 0, 1e-3f);
  EXPECT_EQ(lower->mixingFrom(), nullptr);
}

// From 170 to -170 the plain difference is -340, which wraps to +20, so halfway is 180. Blending
// the raw numbers would give 0. The check takes the absolute value because 180 and -180 are the
// same angle.
TEST(AnimCrossFade, RotationBlendsTheShortWayRound) {
  TinyRig rig;
  rig.state.SetAnimation(0, "far", true);  // 170
  rig.Step(0.1f);
  rig.state.SetAnimation(0, "back", true)->mixDuration = 1;  // -170
  rig.Run(0.5f);
  // Through 180, not through 0.
  EXPECT_NEAR(std::fabs(WrapDegrees(ArmRotation(rig))), 180, 1e-3f);
}

// The weight comes from mix time over the current mixDuration: 0.5 of 2 s leaves three quarters of
// raise's 90, that is 67.5. With the duration cut to 1 the same 0.5 s is half, so 45. Step(0)
// applies the pose again without moving time.
TEST(AnimCrossFade, MixDurationIsReadLive) {
  TinyRig rig;
  rig.state.SetAnimation(0, "raise", true);
  rig.Step(0.1f);
  auto lower = rig.state.SetAnimation(0, "lower", true);
  lower->mixDuration = 2;
  rig.Run(0.5f);
  EXPECT_NEAR(ArmRotation(rig), 90 * 0.75f, 1e-3f);
  lower->mixDuration = 1;  // now halfway
  rig.Step(0);
  EXPECT_NEAR(ArmRotation(rig), 45, 1e-3f);
}

// No mixDuration is set here, so one short step must already show lower's 0. A fade of 0.2 s, for
// example, would still leave 85.5 after 0.01 s.
TEST(AnimCrossFade, DefaultMixIsZero) {
  TinyRig rig;
  rig.state.SetAnimation(0, "raise", true);
  rig.Step(0.1f);
  rig.state.SetAnimation(0, "lower", true);
  rig.Step(0.01f);
  EXPECT_NEAR(ArmRotation(rig), 0, 1e-4f);
}

TEST(AnimLayers, HigherTrackBlendsOverLowerByAlpha) {
  TinyRig rig;
  rig.state.SetAnimation(0, "raise", true);
  auto tilt = rig.state.SetAnimation(1, "tilt", true);
  tilt->alpha = 0.5f;
  rig.Step(0.1f);
  // Halfway from the 90 of track 0 to tilt's 30: 90 + (30 - 90) * 0.5 = 60.
  EXPECT_NEAR(ArmRotation(rig), 60, 1e-3f);
  // Properties only the lower track keys are untouched by the layer.
  auto shift = rig.state.SetAnimation(2, "shift", true);
  shift->alpha = 0.25f;
  rig.Step(0.1f);
  EXPECT_NEAR(rig.bone("root").x, 1, 1e-4f);
  EXPECT_NEAR(ArmRotation(rig), 60, 1e-3f);
}

// With no track beneath it, the blend starts from the setup rotation of 0, so half of raise's 90
// is 45.
TEST(AnimLayers, TrackZeroAlphaBlendsFromSetup) {
  TinyRig rig;
  rig.state.SetAnimation(0, "raise", true)->alpha = 0.5f;
  rig.Step(0.1f);
  EXPECT_NEAR(ArmRotation(rig), 45, 1e-3f);
}

// An attachment name cannot be interpolated, so a key either applies or does not: 0.4 leaves the
// eye open, 0.6 closes it. Using track 3 alone also shows that the tracks below may be empty.
TEST(AnimLayers, DiscreteKeysNeedHalfWeight) {
  TinyRig rig;
  auto e = rig.state.SetAnimation(3, "blink", false);
  e->alpha = 0.4f;
  rig.Step(0.1f);
  EXPECT_EQ(rig.slot("eye").attachmentName(), "open");
  e->alpha = 0.6f;
  rig.Step(0.01f);
  EXPECT_EQ(rig.slot("eye").attachmentName(), "closed");
}

TEST(AnimEmptyAnimation, FadesALayerBackToWhatLiesBeneath) {
  TinyRig rig;
  rig.state.SetAnimation(0, "raise", true);
  rig.state.SetAnimation(1, "tilt", true);
  rig.Step(0.1f);
  EXPECT_NEAR(ArmRotation(rig), 30, 1e-3f);
  auto empty = rig.state.SetEmptyAnimation(1, 1.0f);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->IsEmptyAnimation());
  // Half of the 1 s fade leaves tilt at half weight over raise: 90 + (30 - 90) * 0.5 = 60.
  rig.Run(0.5f);
  EXPECT_NEAR(ArmRotation(rig), 60, 1e-3f);
  rig.Run(0.6f);
  EXPECT_NEAR(ArmRotation(rig), 90, 1e-3f);
  // The empty entry stays current after its fade; only the entry it was mixing from is dropped.
  EXPECT_EQ(rig.state.GetCurrent(1), empty.get());
  EXPECT_EQ(empty->mixingFrom(), nullptr);
}

TEST(AnimEmptyAnimation, OnTrackZeroFadesToSetup) {
  TinyRig rig;
  rig.state.SetAnimation(0, "raise", true);
  rig.Step(0.1f);
  rig.state.SetEmptyAnimation(0, 0.5f);
  // 0.25 s of a 0.5 s fade is half, so raise's 90 falls to 45 on the way to setup.
  rig.Run(0.25f);
  EXPECT_NEAR(ArmRotation(rig), 45, 1e-3f);
  rig.Run(0.5f);
  EXPECT_NEAR(ArmRotation(rig), 0, 1e-3f);
}

TEST(AnimCompletion, FiresAtTheEndOfEveryLoop) {
  TinyRig rig;
  Recorder rec(rig.state);
  auto e = rig.state.SetAnimation(0, "turn", true);
  int own = 0;
  e->onComplete.Add([&](TrackEntry&) { ++own; });
  EXPECT_FALSE(e->IsComplete());
  // Passes the loop ends at 1, 2 and 3 s. The extra 0.05 s keeps the last one clear of rounding in
  // the summed steps. The state's list and the entry's own list must both hear each of them.
  rig.Run(3.05f, 1.0f / 30);
  EXPECT_EQ(rec.Count("complete:turn"), 3);
  EXPECT_EQ(own, 3);
  EXPECT_TRUE(e->IsComplete());
}

// Without looping, turn stays the current entry long after its 1 s is over and keeps its final 90,
// with no second completion.
TEST(AnimCompletion, OneShotCompletesOnceAndHoldsItsLastFrame) {
  TinyRig rig;
  Recorder rec(rig.state);
  auto e = rig.state.SetAnimation(0, "turn", false);
  rig.Run(2.5f);
  EXPECT_EQ(rec.Count("complete:turn"), 1);
  EXPECT_EQ(rig.state.GetCurrent(0), e.get());
  EXPECT_NEAR(ArmRotation(rig), 90, 1e-3f);
}

TEST(AnimCompletion, FiresForAnEntryBeingMixedOut) {
  TinyRig rig;
  Recorder rec(rig.state);
  rig.state.SetAnimation(0, "turn", true);
  rig.Run(0.5f);
  rig.state.SetAnimation(0, "lower", true)->mixDuration = 2;
  rig.Run(1.0f);  // turn passes its loop end at 1.0 while fading
  EXPECT_EQ(rec.Count("complete:turn"), 1);
  EXPECT_EQ(rec.Count("end:turn"), 0);
  // Turn was at 1.5 s and passes 2.0 before the 2 s fade finishes, which gives the second
  // completion. End fires only when the fade is over and the entry is let go.
  rig.Run(1.1f);
  EXPECT_EQ(rec.Count("complete:turn"), 2);
  EXPECT_EQ(rec.Count("end:turn"), 1);
}

// An entry of no length is at its end on every update, so completion has to be remembered or it
// would fire each frame.
TEST(AnimCompletion, ZeroLengthEmptyEntryCompletesOnce) {
  TinyRig rig;
  Recorder rec(rig.state);
  auto e = rig.state.SetEmptyAnimation(0, 0);
  rig.Run(0.3f);
  EXPECT_EQ(rec.Count("complete:<empty>"), 1);
  EXPECT_TRUE(e->IsComplete());
}

// The handler replaces the very entry whose event is being dispatched, so dispatch must cope with
// the track changing under it. The name check keeps raise's own completion from starting it again.
TEST(AnimCompletion, HandlersMaySetAnimationsDuringDispatch) {
  TinyRig rig;
  rig.state.onComplete.Add([&](TrackEntry& e) {
    if (e.animation().name() == "turn") rig.state.SetAnimation(0, "raise", true);
  });
  rig.state.SetAnimation(0, "turn", false);
  rig.Run(1.05f);
  ASSERT_TRUE(rig.state.GetCurrent(0));
  EXPECT_EQ(rig.state.GetCurrent(0)->animation().name(), "raise");
  EXPECT_NEAR(ArmRotation(rig), 90, 1e-3f);
}

TEST(AnimEvents, InterruptStartAndEndInOrder) {
  TinyRig rig;
  Recorder rec(rig.state);
  rig.state.SetAnimation(0, "turn", true);
  rig.Step(0.1f);
  rig.state.SetAnimation(0, "raise", true)->mixDuration = 0.2f;
  // Longer than the 0.2 s mix, so end:turn is included. Turn stays short of its 1 s end, hence no
  // complete. Comparing the whole log also catches extra events, not just a wrong order.
  rig.Run(0.3f);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"start:turn", "interrupt:turn", "start:raise", "end:turn"}));
}

TEST(AnimEvents, RemovedListenerIsNotCalled) {
  TinyRig rig;
  int n = 0;
  auto id = rig.state.onComplete.Add([&](TrackEntry&) { ++n; });
  rig.state.SetAnimation(0, "turn", true);
  rig.Run(1.05f);
  rig.state.onComplete.Remove(id);
  // Turn passes its second loop end at 2.0 s here, so a handler still attached would make the
  // count 2.
  rig.Run(1.0f);
  EXPECT_EQ(n, 1);
}

TEST(AnimQueue, AddedEntryStartsWhenThePreviousEnds) {
  TinyRig rig;
  Recorder rec(rig.state);
  rig.state.SetAnimation(0, "turn", false);
  // A delay of 0 means when the previous entry ends, not at once.
  auto next = rig.state.AddAnimation(0, "raise", false, 0);
  rig.Run(0.9f);
  EXPECT_EQ(rig.state.GetCurrent(0)->animation().name(), "turn");
  rig.Run(0.2f);
  EXPECT_EQ(rig.state.GetCurrent(0), next.get());
  // After 1.1 s in total, the 0.1 s beyond turn's end counts toward the new entry instead of being
  // lost.
  EXPECT_NEAR(next->trackTime(), 0.1f, 1e-4f);
  EXPECT_EQ(rec.Count("complete:turn"), 1);
  EXPECT_EQ(rec.Count("interrupt:turn"), 1);
}

// A positive delay is the play time before the handover. Zero or a negative one counts from the
// end of the loop running at the time of the add: added at 1.3 s with delay 0 gives 2.0, added at
// 0.2 s with delay -0.5 gives 0.5.
struct DelayCase {
  const char* name;
  bool firstLoops;
  float runFirst;  // how long the first entry plays before the add
  float delay;
  float startsAt;  // track time of the first entry when the next takes over
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in DelayCase's namespace;
// otherwise failures print the raw bytes of the struct.
void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class AnimQueueDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(AnimQueueDelay, StartsAtTheComputedTime) {
  const DelayCase& c = GetParam();
  TinyRig rig;
  auto first = rig.state.SetAnimation(0, "turn", c.firstLoops);
  rig.Run(c.runFirst, 0.05f);
  auto next = rig.state.AddAnimation(0, "raise", true, c.delay);
  // Stops 0.025 s short of the handover, and the next 0.05 s ends 0.025 s beyond it. For a start
  // at 2.0 the switch must fall between 1.975 and 2.025.
  float before = c.startsAt - c.runFirst - 0.025f;
  rig.Run(before, 0.05f);
  EXPECT_EQ(rig.state.GetCurrent(0), first.get());
  rig.Run(0.05f, 0.05f);
  EXPECT_EQ(rig.state.GetCurrent(0), next.get());
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Delays, AnimQueueDelay,
    ::testing::Values(DelayCase{"PositiveAfterThatLong", false, 0.0f, 0.3f, 0.3f},
                      DelayCase{"NegativeBeforeTheEnd", false, 0.0f, -0.25f, 0.75f},
                      DelayCase{"LoopEndOfTheRunningLoop", true, 1.3f, 0.0f, 2.0f},
                      DelayCase{"LoopNegative", true, 0.2f, -0.5f, 0.5f}),
    [](const ::testing::TestParamInfo<DelayCase>& i) { return std::string(i.param.name); });

// With nothing to wait for, the delay runs from the add. The arm keeps its setup pose at 0.4 s,
// and at 0.6 s the entry has played the 0.1 s past its delay.
TEST(AnimQueue, AddOnEmptyTrackWaitsForItsDelay) {
  TinyRig rig;
  auto e = rig.state.AddAnimation(0, "raise", true, 0.5f);
  rig.Run(0.4f);
  EXPECT_NEAR(ArmRotation(rig), 0, 1e-4f);
  rig.Run(0.2f);
  EXPECT_NEAR(ArmRotation(rig), 90, 1e-4f);
  EXPECT_NEAR(e->trackTime(), 0.1f, 1e-4f);
}

TEST(AnimQueue, AfterEmptyStartsAtOnceAndMixesFromTheEmptyPose) {
  // The actor's first request: empty with mix 0, then the loop added behind it, mixed in.
  TinyRig rig;
  rig.state.SetAnimation(0, "lower", true);
  rig.Step(0.1f);
  rig.state.SetEmptyAnimation(0, 0);
  auto e = rig.state.AddAnimation(0, "raise", true, 0);
  e->mixDuration = 0.5f;
  // The zero-length empty entry gives way within this one step, and the step already counts toward
  // the mix: 0.05 + 0.2 is half of 0.5 s, so the arm stands at 45.
  rig.Step(0.05f);
  EXPECT_EQ(rig.state.GetCurrent(0), e.get());
  rig.Run(0.2f);
  EXPECT_NEAR(ArmRotation(rig), 90 * 0.25f / 0.5f, 1e-3f);
}

TEST(AnimQueue, SetAnimationDropsQueuedEntries) {
  TinyRig rig;
  Recorder rec(rig.state);
  rig.state.SetAnimation(0, "turn", false);
  auto queued = rig.state.AddAnimation(0, "raise", false, 0);
  rig.state.SetAnimation(0, "lower", false);
  // A dropped entry is marked ended at once, though it never started. The 2 s run then goes well
  // past the time it would have begun.
  EXPECT_TRUE(queued->ended());
  rig.Run(2.0f);
  EXPECT_EQ(rec.Count("start:raise"), 0);
}

TEST(AnimTrackControl, TrackEndRemovesTheEntryAndRestoresSetup) {
  TinyRig rig;
  Recorder rec(rig.state);
  auto e = rig.state.SetAnimation(1, "raise", true);
  e->trackEnd = 0.5f;
  rig.Run(0.4f);
  EXPECT_NEAR(ArmRotation(rig), 90, 1e-4f);
  rig.Run(0.2f);
  EXPECT_EQ(rig.state.GetCurrent(1), nullptr);
  EXPECT_EQ(rec.Count("end:raise"), 1);
  // The pose must return to setup, not keep the last values the removed entry wrote.
  EXPECT_NEAR(ArmRotation(rig), 0, 1e-4f);
}

TEST(AnimTrackControl, ClearTrackEndsEverythingOnIt) {
  TinyRig rig;
  Recorder rec(rig.state);
  rig.state.SetAnimation(0, "raise", true);
  rig.Step(0.1f);
  rig.state.SetAnimation(0, "blink", true)->mixDuration = 1;
  rig.state.AddAnimation(0, "turn", true, 0);
  rig.Step(0.1f);
  // Catches one entry in each position: raise fading out, blink current, turn still queued. Each
  // gets its end event, even turn, which never started.
  rig.state.ClearTrack(0);
  EXPECT_EQ(rig.state.GetCurrent(0), nullptr);
  EXPECT_EQ(rec.Count("end:raise"), 1);
  EXPECT_EQ(rec.Count("end:blink"), 1);
  EXPECT_EQ(rec.Count("end:turn"), 1);
  rig.Step(0.1f);
  EXPECT_NEAR(ArmRotation(rig), 0, 1e-4f);
  EXPECT_EQ(rig.slot("eye").attachmentName(), "open");
}

TEST(AnimTrackControl, TimeScalesMultiply) {
  TinyRig rig;
  rig.state.timeScale = 2;
  auto e = rig.state.SetAnimation(0, "turn", true);
  e->timeScale = 0.25f;
  // 0.5 s * 2 * 0.25 = 0.25 s of track time.
  rig.Step(0.5f);
  EXPECT_NEAR(e->trackTime(), 0.25f, 1e-5f);
  e->timeScale = 0;  // held: a paused blink stays where it is
  rig.Step(0.5f);
  EXPECT_NEAR(e->trackTime(), 0.25f, 1e-5f);
}

// Feeds NaN or infinity through the mix duration, time scale, alpha and time step, after one good
// step so there is a pose to spoil. The ordinary step that follows must give finite values, both
// in a bone's own rotation and in a computed skeleton position.
TEST(AnimTrackControl, NonFiniteSettingsDoNotPoisonThePose) {
  TinyRig rig;
  auto turn = rig.state.SetAnimation(0, "turn", true);
  rig.Step(0.1f);
  auto e = rig.state.SetAnimation(0, "tilt", true);
  e->mixDuration = std::nanf("");
  turn->timeScale = std::numeric_limits<float>::infinity();
  e->alpha = std::nanf("");
  rig.Step(std::nanf(""));
  rig.Step(0.1f);
  EXPECT_TRUE(std::isfinite(ArmRotation(rig)));
  EXPECT_TRUE(std::isfinite(rig.bone("hand").SkeletonPosition().x));
}

TEST(AnimTrackControl, UnknownNamesAndBadTracksGiveNoEntryAndALogLine) {
  auto sink = std::make_shared<CaptureSink>();
  Log::AddSink(sink);
  Log::SetStderr(false);
  TinyRig rig;
  EXPECT_EQ(rig.state.SetAnimation(0, "dance", true), nullptr);
  EXPECT_EQ(rig.state.AddAnimation(0, "dance", true, 0), nullptr);
  EXPECT_EQ(rig.state.SetAnimation(-1, "turn", true), nullptr);
  // Valid tracks run from 0 to kMaxTracks - 1, so this and -1 are the nearest values outside.
  EXPECT_EQ(rig.state.SetAnimation(AnimationState::kMaxTracks, "turn", true), nullptr);
  EXPECT_EQ(rig.state.GetCurrent(0), nullptr);
  EXPECT_EQ(sink->Count("no animation \"dance\" in skeleton \"tiny\""), 2u);
  EXPECT_TRUE(sink->Contains("out of range"));
  // Sinks and the stderr switch are static state that outlives the test, so both are put back. The
  // checks above are EXPECTs, which carry on after a failure; an ASSERT would return before
  // reaching this.
  Log::RemoveSink(sink);
  Log::SetStderr(true);
}

TEST(AnimTrackControl, ThrowingHandlerIsLoggedAndTheStateGoesOn) {
  auto sink = std::make_shared<CaptureSink>();
  Log::AddSink(sink);
  Log::SetStderr(false);
  TinyRig rig;
  int completes = 0;
  rig.state.onStart.Add([](TrackEntry&) { throw std::runtime_error("boom"); });
  rig.state.onComplete.Add([&](TrackEntry&) { ++completes; });
  rig.state.SetAnimation(0, "turn", true);
  // The start handler has thrown inside SetAnimation, yet the call returned normally with the
  // message already logged.
  EXPECT_TRUE(sink->Contains("boom"));
  rig.Run(1.05f);
  EXPECT_EQ(completes, 1);
  // Turn goes 90 degrees a second and is 0.05 s into its second loop: 4.5.
  EXPECT_NEAR(rig.bone("arm").rotation, 4.5f, 1e-3f);
  Log::RemoveSink(sink);
  Log::SetStderr(true);
}

}  // namespace
