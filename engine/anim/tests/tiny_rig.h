#pragma once
// A three-bone rig for the tests: root, arm (10 to the right of root), hand (5 along the arm).
// Slots: body (root) and eye (arm). One animation per feature under test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/anim/animation_state.h"
#include "engine/anim/skeleton.h"
#include "engine/anim/skeleton_json.h"

namespace zv::anim::testing {

inline const char* kTinyRig = R"({
  "format": "zv-skeleton/1",
  "name": "tiny",
  "atlas": { "pages": [ { "name": "p", "file": "tiny.png", "size": [16, 16],
    "regions": { "box": [0, 0, 8, 8], "open": [8, 0, 8, 8], "closed": [0, 8, 8, 8], "red": [8, 8, 8, 8] } } ] },
  "bones": [
    { "name": "root" },
    { "name": "arm", "parent": "root", "x": 10 },
    { "name": "hand", "parent": "arm", "x": 5 },
    { "name": "aim", "parent": "root", "x": 0, "y": 20 }
  ],
  "slots": [
    { "name": "body", "bone": "root", "attachment": "box" },
    { "name": "eye", "bone": "arm", "attachment": "open", "color": "ffffff" }
  ],
  "skins": {
    "default": {
      "body": { "box": { "width": 4, "height": 4 } },
      "eye": { "open": { "width": 2, "height": 2 }, "closed": { "width": 2, "height": 1 } }
    },
    "red": { "body": { "box": { "region": "red", "width": 6, "height": 6 } } }
  },
  "events": { "step": { "int": 7 }, "shout": { "string": "hey" } },
  "transformConstraints": [ { "name": "follow", "bone": "hand", "target": "aim", "translateMix": 0 } ],
  "animations": {
    "turn": { "bones": { "arm": { "rotate": [ { "time": 0, "value": 0 }, { "time": 1, "value": 90 } ] } } },
    "move": { "bones": {
      "arm": { "translate": [ { "time": 0 }, { "time": 1, "x": 10, "y": 20 } ] },
      "hand": { "scale": [ { "time": 0 }, { "time": 1, "x": 2, "y": 3 } ] } } },
    "stepped": { "bones": { "arm": { "rotate": [ { "time": 0, "value": 0, "curve": "stepped" }, { "time": 1, "value": 90 } ] } } },
    "eased": { "bones": { "arm": { "rotate": [ { "time": 0, "value": 0, "curve": [0.5, 0, 1, 0.5] }, { "time": 1, "value": 100 } ] } } },
    "blink": { "duration": 1, "slots": { "eye": { "attachment": [ { "time": 0, "name": "closed" }, { "time": 0.5, "name": "open" }, { "time": 0.75, "name": null } ] } } },
    "tint": { "slots": { "eye": { "color": [ { "time": 0, "color": "ffffffff" }, { "time": 1, "color": "00000000" } ] } } },
    "order": { "duration": 1, "drawOrder": [ { "time": 0, "order": ["eye", "body"] }, { "time": 0.5 } ] },
    "follow": { "constraints": { "follow": [ { "time": 0, "translateMix": 0 }, { "time": 1, "translateMix": 1 } ] } },
    "steps": { "duration": 1, "events": [ { "time": 0, "name": "shout" }, { "time": 0.25, "name": "step" }, { "time": 0.75, "name": "step", "int": 9 } ] },
    "raise": { "duration": 1, "bones": { "arm": { "rotate": [ { "time": 0, "value": 90 } ] } } },
    "lower": { "duration": 1, "bones": { "arm": { "rotate": [ { "time": 0, "value": 0 } ] } } },
    "far": { "duration": 1, "bones": { "arm": { "rotate": [ { "time": 0, "value": 170 } ] } } },
    "back": { "duration": 1, "bones": { "arm": { "rotate": [ { "time": 0, "value": -170 } ] } } },
    "tilt": { "duration": 1, "bones": { "arm": { "rotate": [ { "time": 0, "value": 30 } ] } } },
    "shift": { "duration": 2, "bones": { "root": { "translate": [ { "time": 0, "x": 4, "y": 0 } ] } } }
  }
})";

inline std::shared_ptr<SkeletonData> TinyData() {
  auto r = ReadSkeletonJson(kTinyRig);
  EXPECT_TRUE(r) << r.error;
  return r.data;
}

// A skeleton and a state over the tiny rig, stepped the way the frame steps them.
struct TinyRig {
  SkeletonDataPtr data = TinyData();
  Skeleton skeleton{data};
  AnimationState state{data};

  void Step(float dt) {
    state.Update(dt);
    state.Apply(skeleton);
    skeleton.UpdateWorldTransform();
  }
  // Steps in fixed frames; the last frame is shortened to land exactly on `seconds`.
  void Run(float seconds, float frame = 0.1f) {
    while (seconds > 1e-6f) {
      float dt = std::min(frame, seconds);
      Step(dt);
      seconds -= dt;
    }
  }
  Bone& bone(const char* n) { return *skeleton.FindBone(n); }
  Slot& slot(const char* n) { return *skeleton.FindSlot(n); }
};

}  // namespace zv::anim::testing

#include "engine/render/texture.h"

namespace zv::anim::testing {

// The tiny rig with its page in memory: box red, open green, closed blue, red yellow (each region
// an 8x8 quadrant of the 16x16 page, given from the top-left).
inline std::shared_ptr<SkeletonData> TinyDataWithPage() {
  auto d = TinyData();
  std::vector<Color32> px(16 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool top = y >= 8, right = x >= 8;  // texture rows run upwards
      px[size_t(y * 16 + x)] = top ? (right ? Color32{30, 200, 60, 255} : Color32{220, 30, 30, 255})
                                   : (right ? Color32{240, 220, 40, 255} : Color32{40, 60, 230, 255});
    }
  SetPageTexture(*d, 0, Texture::FromPixels(16, 16, std::move(px)));
  d->pages[0].texture->SetFilterMode(FilterMode::Point);
  return d;
}

}  // namespace zv::anim::testing
