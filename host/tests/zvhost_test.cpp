#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
struct HostRun {
  int status = -1;
  std::vector<std::string> lines;
};

HostRun Zvhost(const std::string& args, const std::string& script) {
  auto dir = std::filesystem::temp_directory_path() / ("zvhost_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string scriptFile = (dir / "s.jsonl").string();
  std::ofstream(scriptFile) << script;
  std::string cmd = std::string(ZVHOST_BIN) + " --quiet --data " + ZV_SOURCE_DATA_DIR + " --script " + scriptFile +
                    " --out " + (dir / "out").string() + " " + args;
  HostRun r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[65536];
  std::string all;
  while (fgets(buf, sizeof buf, p)) all += buf;
  r.status = WEXITSTATUS(pclose(p));
  size_t s = 0;
  while (s < all.size()) {
    size_t e = all.find('\n', s);
    r.lines.push_back(all.substr(s, e - s));
    if (e == std::string::npos) break;
    s = e + 1;
  }
  return r;
}
}  // namespace

TEST(ZvhostTest, PlaysALoadAndPrintsTheConversation) {
  HostRun r = Zvhost("", R"({"until": "activityLoaderReady", "timeout": 2}
{"send": {"callbackId": "a", "action": "LoadActivity", "activityParams": {"sceneName": "Template"}}}
{"until": "activityDidLoad", "timeout": 2}
{"send": {"callbackId": "p", "action": "PauseActivity"}}
)");
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[0], R"({"action":"activityLoaderReady","parameters":null})");
  EXPECT_EQ(r.lines[1],
            R"({"action":"callback","parameters":{"callbackId":"a","completed":true,"success":true,"message":null,"parameters":null}})");
  EXPECT_NE(r.lines[2].find(R"("action":"activityDidLoad")"), std::string::npos);
  EXPECT_NE(r.lines[3].find(R"("callbackId":"p","completed":true,"success":true)"), std::string::npos);
}

TEST(ZvhostTest, ExitStatusForUsageErrorsAndTimeOuts) {
  struct Case { std::string args; std::string script; int status; };
  std::vector<Case> cases = {
      {"--bogus", "", 2},
      {"", "{\"nonsense\": 1}\n", 2},
      {"", "not json\n", 2},
      {"", "{\"until\": \"neverSent\", \"timeout\": 0.2}\n", 1},
      {"--scene NoSuchScene", "", 1},
      {"", "# comment only\n\n", 0},
  };
  for (auto& c : cases) EXPECT_EQ(Zvhost(c.args, c.script).status, c.status) << c.args << " " << c.script;
}
