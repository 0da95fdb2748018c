// Posing at known times for each timeline kind, world transforms, constraints, skins.
#include <gtest/gtest.h>

#include "engine/anim/tests/tiny_rig.h"

using namespace zv;
using namespace zv::anim;
using zv::anim::testing::TinyRig;

namespace {

// Plays short named animations on a TinyRig and compares the pose with values worked out by hand.
// The rig bundles skeleton data, a skeleton and an animation state. A test sets an animation on
// the state, calls Run or Step to move time and pose the skeleton, then reads bones, slots or draw
// order. Run takes a time span, not a target time, so calls add up. Tests that write to bones
// directly must call UpdateWorldTransform before they read skeleton-space positions.
struct BoneCase {
  const char* name;
  const char* animation;
  float time;
  const char* bone;
  float x, y, rotation, scaleX, scaleY;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of BoneCase. Without
// it a failure would print the struct as raw bytes.
void PrintTo(const BoneCase& c, std::ostream* os) { *os << c.name; }

class AnimBoneTimelines : public ::testing::TestWithParam<BoneCase> {};

TEST_P(AnimBoneTimelines, PoseAtKnownTime) {
  const BoneCase& c = GetParam();
  TinyRig rig;
  // Stops on an unknown animation, which would otherwise leave the setup pose to be compared. Not
  // looping matters for the case at 3.0 seconds: a looped "turn" would wrap instead of holding 90
  // degrees.
  ASSERT_TRUE(rig.state.SetAnimation(0, c.animation, false));
  rig.Run(c.time);
  // These are the bone's local values, so "hand" is expected at x = 5 from the arm and not at 15.
  Bone& b = rig.bone(c.bone);
  EXPECT_NEAR(b.x, c.x, 1e-3f);
  EXPECT_NEAR(b.y, c.y, 1e-3f);
  EXPECT_NEAR(b.rotation, c.rotation, 1e-3f);
  EXPECT_NEAR(b.scaleX, c.scaleX, 1e-3f);
  EXPECT_NEAR(b.scaleY, c.scaleY, 1e-3f);
}

// For the curve row, x(s) = 1.5s - 0.5s^3 = 0.5 gives s = 0.3473, and y(s) = 1.5s^2 - 0.5s^3 =
// 0.159978. The expected angle is that share of 100 degrees. The lambda supplies the test names,
// which GoogleTest requires to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AnimBoneTimelines,
    ::testing::Values(
        // Rotation is relative to setup; linear halfway, held after the last key.
        BoneCase{"RotateHalfway", "turn", 0.5f, "arm", 10, 0, 45, 1, 1},
        BoneCase{"RotateHeldAfterLastKey", "turn", 3.0f, "arm", 10, 0, 90, 1, 1},
        // Translation adds to the setup offset; scale multiplies the setup scale.
        BoneCase{"TranslateAddsToSetup", "move", 0.5f, "arm", 15, 10, 0, 1, 1},
        BoneCase{"ScaleMultipliesSetup", "move", 0.5f, "hand", 5, 0, 0, 1.5f, 2},
        // Stepped holds the earlier key until the next one.
        BoneCase{"SteppedHolds", "stepped", 0.99f, "arm", 10, 0, 0, 1, 1},
        BoneCase{"SteppedJumpsAtKey", "stepped", 1.0f, "arm", 10, 0, 90, 1, 1},
        // Ease-in curve: at the half the bezier (0.5,0)-(1,0.5) gives y(s) with x(s) = 0.5.
        BoneCase{"Bezier", "eased", 0.5f, "arm", 10, 0, 15.9978f, 1, 1}),
    [](const ::testing::TestParamInfo<BoneCase>& i) { return std::string(i.param.name); });

TEST(AnimTimelines, LoopWrapsTime) {
  TinyRig rig;
  rig.state.SetAnimation(0, "turn", true);
  // 1.25 seconds wraps to 0.25 of the one-second turn, and a quarter of 90 is 22.5.
  rig.Run(1.25f);
  EXPECT_NEAR(rig.bone("arm").rotation, 22.5f, 1e-3f);
}

TEST(AnimTimelines, SlotAttachmentKeysSwitchAndClear) {
  TinyRig rig;
  rig.state.SetAnimation(0, "blink", false);
  struct { float to; const char* name; } steps[] = {{0.1f, "closed"}, {0.6f, "open"}, {0.8f, ""}};
  for (auto& s : steps) {
    // The steps list absolute times, so the time already played is taken off: the second one runs
    // 0.6 - 0.1 = 0.5 seconds.
    rig.Run(s.to - rig.state.GetCurrent(0)->trackTime());
    EXPECT_EQ(rig.slot("eye").attachmentName(), s.name) << "at " << s.to;
    // An empty name must go with a null attachment, and any other name with a resolved one.
    EXPECT_EQ(rig.slot("eye").attachment() != nullptr, *s.name != 0);
  }
}

TEST(AnimTimelines, SlotColourInterpolates) {
  TinyRig rig;
  rig.state.SetAnimation(0, "tint", false);
  rig.Run(0.5f);
  Color c = rig.slot("eye").color;
  EXPECT_NEAR(c.r, 0.5f, 1e-3f);
  EXPECT_NEAR(c.a, 0.5f, 1e-3f);
}

TEST(AnimTimelines, DrawOrderKeysAndBackToSetup) {
  TinyRig rig;
  rig.state.SetAnimation(0, "order", false);
  rig.Run(0.2f);
  EXPECT_EQ(rig.skeleton.drawOrder()[0]->name(), "eye");
  // Continues the same track from 0.2 to 0.6, past the key that restores the setup order.
  rig.Run(0.4f);
  EXPECT_EQ(rig.skeleton.drawOrder()[0]->name(), "body");
}

TEST(AnimTimelines, ConstraintMixMovesTheBoneTowardItsTarget) {
  TinyRig rig;
  rig.state.SetAnimation(0, "follow", false);
  rig.Run(0.5f);
  // Checks the keyed mix by itself first, so a failure shows whether the timeline or the
  // constraint's use of the mix is at fault.
  EXPECT_NEAR(rig.skeleton.FindTransformConstraint("follow")->translateMix, 0.5f, 1e-4f);
  // hand sits at (15, 0) in setup, aim at (0, 20): halfway is (7.5, 10).
  Vec2 p = rig.bone("hand").SkeletonPosition();
  EXPECT_NEAR(p.x, 7.5f, 1e-3f);
  EXPECT_NEAR(p.y, 10.0f, 1e-3f);
}

TEST(AnimTimelines, EventsFireOncePerPassIncludingTimeZero) {
  TinyRig rig;
  std::vector<std::string> fired;
  rig.state.onEvent.Add([&](TrackEntry&, const AnimEvent& e) {
    // The separators keep an empty string value visible, as in "step:7:".
    fired.push_back(e.name + ":" + std::to_string(e.intValue) + ":" + e.stringValue);
  });
  rig.state.SetAnimation(0, "steps", true);
  // Steps of 0.1 up to 1.95 cover two passes, and stopping short of 2.0 keeps the third pass's
  // time-zero event for the check below.
  rig.Run(1.95f, 0.1f);
  std::vector<std::string> want = {"shout:0:hey", "step:7:", "step:9:", "shout:0:hey", "step:7:", "step:9:"};
  EXPECT_EQ(fired, want);
  // One long frame across a loop boundary still fires each key once.
  fired.clear();
  // "step:9" is absent because it already fired before the wrap and is not yet due in the new
  // pass.
  rig.Step(0.5f);
  EXPECT_EQ(fired, (std::vector<std::string>{"shout:0:hey", "step:7:"}));
}

TEST(AnimSkeleton, WorldTransformsFollowTheHierarchy) {
  TinyRig rig;
  Bone& arm = rig.bone("arm");
  arm.rotation = 90;
  // Writing a local rotation does not move the children until this runs. The hand's offset (5, 0)
  // then turns to (0, 5) and lands at (10, 5).
  rig.skeleton.UpdateWorldTransform();
  Vec2 hand = rig.bone("hand").SkeletonPosition();
  EXPECT_NEAR(hand.x, 10, 1e-4f);
  EXPECT_NEAR(hand.y, 5, 1e-4f);
  EXPECT_NEAR(rig.bone("hand").WorldRotation(), 90, 1e-3f);
  // The inverse mapping brings the hand back to its own offset on the arm, (5, 0).
  Vec2 local = arm.SkeletonToLocal(hand);
  EXPECT_NEAR(local.x, 5, 1e-4f);
  EXPECT_NEAR(local.y, 0, 1e-4f);
  // Flipping the skeleton mirrors skeleton space.
  rig.skeleton.scaleX = -1;
  rig.skeleton.UpdateWorldTransform();
  EXPECT_NEAR(rig.bone("hand").SkeletonPosition().x, -10, 1e-4f);
}

TEST(AnimSkeleton, CodeWritesToUnkeyedBonesSurviveAnimation) {
  TinyRig rig;
  rig.state.SetAnimation(0, "turn", true);
  rig.bone("aim").x = 3;
  rig.Run(0.5f);
  EXPECT_EQ(rig.bone("aim").x, 3);
  // A keyed property belongs to the animation.
  rig.bone("arm").rotation = 500;
  // A zero step moves no time but applies the pose again, which overwrites the 500 with the value
  // at 0.5 seconds.
  rig.Step(0);
  EXPECT_NEAR(rig.bone("arm").rotation, 45, 1e-3f);
}

TEST(AnimSkins, SetSkinReResolvesAndFallsBackToDefault) {
  TinyRig rig;
  const Attachment* setupBox = rig.slot("body").attachment();
  ASSERT_TRUE(setupBox);
  ASSERT_TRUE(rig.skeleton.SetSkin("red"));
  const Attachment* redBox = rig.slot("body").attachment();
  ASSERT_TRUE(redBox);
  // Compared by pointer: the slot must now refer to the other skin's attachment. Going back to
  // "default" further down must give the first pointer again.
  EXPECT_NE(redBox, setupBox);
  EXPECT_EQ(rig.data->regions[size_t(redBox->region)].name, "red");
  // "red" has no eye attachments: the default skin's remain.
  EXPECT_EQ(rig.slot("eye").attachmentName(), "open");
  ASSERT_TRUE(rig.slot("eye").attachment());

  // An unknown skin returns false and leaves the skin and its attachments as they were.
  EXPECT_FALSE(rig.skeleton.SetSkin("blue"));
  EXPECT_EQ(rig.slot("body").attachment(), redBox);

  ASSERT_TRUE(rig.skeleton.SetSkin("default"));
  EXPECT_EQ(rig.slot("body").attachment(), setupBox);
}

TEST(AnimSkins, AttachmentSwapsByName) {
  TinyRig rig;
  EXPECT_TRUE(rig.skeleton.SetAttachment("eye", "closed"));
  EXPECT_EQ(rig.slot("eye").attachmentName(), "closed");
  // A failed swap, by attachment or by slot name, changes nothing. An empty name is a valid
  // request that clears the slot.
  EXPECT_FALSE(rig.skeleton.SetAttachment("eye", "missing"));
  EXPECT_EQ(rig.slot("eye").attachmentName(), "closed");
  EXPECT_FALSE(rig.skeleton.SetAttachment("nose", "open"));
  EXPECT_TRUE(rig.skeleton.SetAttachment("eye", ""));
  EXPECT_EQ(rig.slot("eye").attachment(), nullptr);
  rig.skeleton.SetSlotsToSetupPose();
  EXPECT_EQ(rig.slot("eye").attachmentName(), "open");
}

TEST(AnimSkins, AttachmentVerticesFollowTheirBone) {
  TinyRig rig;
  rig.bone("arm").rotation = 90;
  rig.skeleton.UpdateWorldTransform();
  const Attachment* eye = rig.slot("eye").attachment();
  // Four corners with an x and a y each.
  float v[8];
  ComputeWorldVertices(rig.slot("eye"), *eye, rig.skeleton, v);
  // A 2x2 quad centred on the arm at (10, 0), turned a quarter: first corner (-1,-1) -> (11, -1).
  EXPECT_NEAR(v[0], 11, 1e-4f);
  EXPECT_NEAR(v[1], -1, 1e-4f);
  // The bounds span both slots: the left edge is the body's at -2, the right edge the turned eye's
  // at 11.
  Rect r = rig.skeleton.Bounds();
  EXPECT_NEAR(r.x, -2, 1e-4f);
  EXPECT_NEAR(r.xMax(), 11, 1e-4f);
}

}  // namespace
