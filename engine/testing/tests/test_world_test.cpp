#include <gtest/gtest.h>

#include "engine/serial/component_registry.h"
#include "engine/testing/test_world.h"

namespace {
// Counts its frames and logs on a timer, so the world's clock shows in the log.
class Ticker : public zv::Component {
 public:
  float period = 1;
  int ticks = 0;
  ZV_FIELDS(period)

 protected:
  void Start() override {
    StartRoutine([](Ticker* t) -> zv::Routine {
      for (;;) {
        co_await zv::Seconds(t->period);
        ++t->ticks;
        zv::Log::Info("tick " + std::to_string(t->ticks));
      }
    }(this));
  }
};
}  // namespace

TEST(TestWorldTest, LoadsADocumentRunsTheClockAndCapturesTheLog) {
  zv::ComponentRegistry::Global().Register<Ticker>("TestWorld.Ticker");
  zv::testing::TestWorld w;
  auto r = w.Load(R"({"format":"zv-document/1","objects":[{"id":1,"name":"T",
    "components":[{"id":2,"type":"TestWorld.Ticker","fields":{"period":0.5}}]}]})");
  ASSERT_TRUE(r.ok) << r.error;
  w.Seconds(2.1);  // Start runs on the first frame, so the fourth tick falls just after 2 s
  auto* t = r.root()->GetComponent<Ticker>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ticks, 4);
  EXPECT_TRUE(w.log().Contains("tick 4"));
  w.engine().time().timeScale = 0;
  w.Seconds(2.0);
  EXPECT_EQ(t->ticks, 4) << "scaled waits stand still";
  auto bad = w.Load(R"({"format":"zv-document/1","objects":[{"id":1,"components":[{"id":2,"type":"Nope"}]}]})",
                    "bad.json");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("bad.json"), std::string::npos) << bad.error;
}
