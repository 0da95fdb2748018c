// The host bridge: parse and dispatch of a "LoadActivity" notification with its session text.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/device/java/java_bridge.h"
#include "runtime/activities_manager.h"
#include "runtime/activity_loader.h"
#include "runtime/engine_api.h"
#include "runtime/native_api.h"

using namespace Activities::Core;

namespace {
// About 4 KB: modules with cards, and a session with tokens and children.
std::string Notification() {
  // Holds only the array's contents; the brackets are added in the final return. The comma goes
  // before each entry but the first, which keeps the list valid JSON.
  std::string modules;
  for (int i = 0; i < 9; ++i) {
    if (i) modules += ",";
    modules += R"({"id":"module-)" + std::to_string(i) +
               R"(","key":"Modules/Story)" + std::to_string(i) +
               R"(","title":"A story about the sea","version":3,"thumbnailUrl":"https://cdn.example.invalid/t.png",)"
               R"("splashUrl":"https://cdn.example.invalid/s.png","domainKey":"SOCIAL","skillKey":"sharing",)"
               R"("cards":[{"title":"Welcome","description":"Press play to start","imageUrl":"https://cdn.example.invalid/c.png"}]})";
  }
  // The session is JSON carried inside a JSON string, so its quotes are escaped once. The avatar
  // metadata is a string inside that and is escaped again, so reading it fully takes three parses:
  // envelope, session, metadata.
  std::string auth =
      R"({\"auth\":{\"username\":\"parent@example.invalid\",\"roles\":[\"parent\"],\"access_token\":\"eyWuuKaoJkTMEjF1JxO8.payload.signature-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",)"
      R"(\"refresh_token\":\"rt-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\"token_type\":\"bearer\",\"expires_in\":3600},)"
      R"(\"user\":{\"id\":\"u1\",\"name\":\"Parent\",\"email\":\"parent@example.invalid\",\"verified\":true,\"active\":true},)"
      R"(\"account\":{\"id\":\"acc1\",\"role\":\"owner\",\"tokenBalance\":120,\"status\":\"active\",\"children\":[)"
      R"({\"id\":\"c1\",\"name\":\"Sam\",\"avatar\":{\"id\":\"a1\",\"metadata\":\"{\\\"id\\\":\\\"a1\\\",\\\"hat\\\":\\\"cap\\\"}\"}},)"
      R"({\"id\":\"c2\",\"name\":\"Alex\"}]}})";
  // The auth text is placed between plain quotes here, which is why it had to be escaped
  // beforehand.
  return R"({"callbackId":"bench-1","action":"LoadActivity","activityParams":{"sceneName":"Template",)"
         R"("tempPath":"/data/user/0/app/cache/moments","localPath":"/data/user/0/app/files/outputs",)"
         R"("localChildPath":"/data/user/0/app/files/children/c1","playbackMode":0,"modules":[)" +
         modules + R"(],"currentChild":{"id":"c1","name":"Sam"},"auth":")" + auth +
         R"(","configs":{"clientVersion":"5.2.0","useStaging":false,"targetFrameRate":60,"isInternal":false}}})";
}
}  // namespace

static void BM_ParseAndDispatchLoadActivity(benchmark::State& state) {
  zv::Log::SetStderr(false);
  // Info lines are built as in production; stderr is off so the terminal does not count.
  zv::Engine e;
  // Registers a receiver whose callback does nothing under the class, field and method names from
  // NativeAPI, so a message delivered to it costs next to nothing.
  zv::JavaBridge::SetStandIn(NativeAPI::kReceiverClass, NativeAPI::kReceiverField,
                             std::make_shared<zv::FunctionReceiver>(NativeAPI::kReceiverMethod, [](const std::string&) {}));
  // The scene name has to match sceneName in the notification text.
  e.scenes().AddToBuildList("Template", "Template.json");
  // Both components are created before the first notification, so their setup is not timed.
  e.CreateObject("ActivitiesManager")->AddComponent<ActivitiesManager>();
  e.CreateObject("ActivityLoader")->AddComponent<ActivityLoader>();
  std::string text = Notification();
  // No engine frame runs between calls, so only work done inside ReceiveNotification is measured.
  // The text, callbackId included, is the same each time.
  for (auto _ : state) EngineAPI::ReceiveNotification(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  // The bridge and API state is reached through static calls and would outlive this function,
  // which runs again for each repetition. It is cleared here, before the engine is destroyed at
  // the end of the scope.
  EngineAPI::Reset();
  zv::JavaBridge::ClearStandIns();
  zv::Log::SetMinLevel(zv::LogLevel::Debug);
}
BENCHMARK(BM_ParseAndDispatchLoadActivity)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
