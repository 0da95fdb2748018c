#include <gtest/gtest.h>

#include <malloc.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "host/capi/zvengine.h"

namespace {
struct Heard {
  std::vector<std::string> messages;
  bool Has(const std::string& needle) const {
    for (auto& m : messages)
      if (m.find(needle) != std::string::npos) return true;
    return false;
  }
};

void Receive(const char* json, void* user) { static_cast<Heard*>(user)->messages.emplace_back(json); }

// Resident memory with the allocator's free pages given back, so what is counted is what is kept.
long ResidentKb() {
  malloc_trim(0);
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

std::string Config() { return std::string(R"({"dataDir":")") + ZV_SOURCE_DATA_DIR + R"("})"; }

bool RunUntil(zv_engine* e, Heard& h, const std::string& needle, int frames) {
  for (int i = 0; i < frames && !h.Has(needle); ++i) zv_engine_frame(e, 1.0 / 60);
  return h.Has(needle);
}

// One host session: create, load the template activity, play a little, destroy.
void Cycle() {
  char err[256] = {0};
  zv_engine* e = zv_engine_create(Config().c_str(), err, sizeof err);
  ASSERT_NE(e, nullptr) << err;
  Heard h;
  zv_engine_set_receiver(e, Receive, &h);
  ASSERT_TRUE(RunUntil(e, h, "\"activityLoaderReady\"", 30));
  zv_engine_receive_notification(
      e, R"({"callbackId":"c","action":"LoadActivity","activityParams":{"sceneName":"Template"}})");
  ASSERT_TRUE(RunUntil(e, h, "\"activityDidLoad\"", 60));
  for (int i = 0; i < 30; ++i) zv_engine_frame(e, 1.0 / 60);
  zv_engine_destroy(e);
}
}  // namespace

TEST(CApiTest, BadConfigurationAndSecondEngineAreRefused) {
  zv::Log::SetStderr(false);
  char err[256] = {0};
  EXPECT_EQ(zv_engine_create("{not json", err, sizeof err), nullptr);
  EXPECT_NE(std::string(err).find("bad configuration"), std::string::npos);
  zv_engine* e = zv_engine_create(Config().c_str(), err, sizeof err);
  ASSERT_NE(e, nullptr) << err;
  EXPECT_EQ(zv_engine_create(Config().c_str(), err, sizeof err), nullptr);
  zv_engine_destroy(e);
  zv::Log::SetStderr(true);
}

// Hosts that cannot unload an engine create it again in the same process: each cycle must give
// back what it took.
TEST(CApiTest, FiftyCyclesInOneProcessKeepMemoryFlat) {
  zv::Log::SetStderr(false);
  Cycle();
  long first = ResidentKb();
  for (int i = 0; i < 49; ++i) Cycle();
  long last = ResidentKb();
#ifdef ZV_SANITIZED
  // AddressSanitizer keeps freed memory in quarantine; LeakSanitizer checks this run at exit.
  (void)first;
  (void)last;
  return;
#endif
  EXPECT_LT(last - first, 5 * 1024) << "resident memory grew from " << first << " kB to " << last << " kB";
  zv::Log::SetStderr(true);
}
