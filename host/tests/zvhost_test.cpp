/*
 * Runs the zvhost program as a child process and judges it from outside, by its exit status, the
 * lines on its standard output and the WAV file it writes. A shared helper writes the session
 * script to a temporary file, builds the command line and splits the output into lines for the
 * tests to compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/audio/wav.h"

namespace {
// The status stays -1 until the child has ended, a value no exit status can have.
struct HostRun {
  int status = -1;
  std::vector<std::string> lines;
};

// The folder carries the process id, so test processes running side by side do not share a script.
// Calls within one process overwrite the same s.jsonl and must follow one another.
HostRun Zvhost(const std::string& args, const std::string& script) {
  auto dir = std::filesystem::temp_directory_path() / ("zvhost_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string scriptFile = (dir / "s.jsonl").string();
  // The unnamed stream closes at the end of this statement, so the script is fully on disk before
  // the child opens it.
  std::ofstream(scriptFile) << script;
  std::string cmd = std::string(ZVHOST_BIN) + " --quiet --data " + ZV_SOURCE_DATA_DIR + " --script " + scriptFile +
                    " --out " + (dir / "out").string() + " " + args;
  HostRun r;
  // Only standard output comes through the pipe; the engine log on stderr is not mixed into the
  // lines.
  FILE* p = popen(cmd.c_str(), "r");
  char buf[65536];
  std::string all;
  while (fgets(buf, sizeof buf, p)) all += buf;
  // pclose waits for the child, and the macro takes the exit code out of the wait status.
  r.status = WEXITSTATUS(pclose(p));
  size_t s = 0;
  // "a\nb\n" gives two lines, with no empty one after the last newline; a tail without a newline
  // is still kept.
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
  // Stops the test here if lines are missing, since the checks below index up to 3.
  ASSERT_GE(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[0], R"({"action":"activityLoaderReady","parameters":null})");
  EXPECT_EQ(r.lines[1],
            R"({"action":"callback","parameters":{"callbackId":"a","completed":true,"success":true,"message":null,"parameters":null}})");
  EXPECT_NE(r.lines[2].find(R"("action":"activityDidLoad")"), std::string::npos);
  EXPECT_NE(r.lines[3].find(R"("callbackId":"p","completed":true,"success":true)"), std::string::npos);
}

TEST(ZvhostTest, ExitStatusForUsageErrorsAndTimeOuts) {
  struct Case { std::string args; std::string script; int status; };
  // 2 stands for bad options or script lines, 1 for a wait that ran out or a scene that did not
  // start. The 0.2 s wait is 12 virtual frames at the default 60 fps.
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

// A scene whose source plays a looping 440 Hz tone: what zvhost hears is written out and read back.
TEST(ZvhostTest, PlaysADocumentsClipIntoAWavFile) {
  auto dir = std::filesystem::temp_directory_path() / ("zvhost_audio_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string wavOut = (dir / "heard.wav").string();
  HostRun r = Zvhost("--scene " + std::string(ZV_BUILD_DATA_DIR) + "/sample/audio/AudioSample.json --audio-out " + wavOut,
                     "{\"frames\": 60}\n");
  ASSERT_EQ(r.status, 0);
  zv::wav::WavData heard;
  std::string err;
  ASSERT_TRUE(zv::wav::ReadFile(wavOut, &heard, &err)) << err;
  EXPECT_EQ(heard.sampleRate, 48000);
  EXPECT_EQ(heard.channels, 2);
  // 60 frames at 60 fps: one second (the first frame may start the clip a frame late).
  EXPECT_NEAR(static_cast<double>(heard.frames()), 48000.0, 48000.0 / 60 + 1);
  double peak = 0;
  int crossings = 0;
  float prev = 0;
  for (size_t i = 0; i < heard.frames(); ++i) {
    // Samples are interleaved in pairs, so the left channel is at every even index.
    float left = heard.samples[i * 2];
    peak = std::max(peak, static_cast<double>(std::fabs(left)));
    // Counts upward crossings only, one per period; the first sample has no predecessor to compare
    // with.
    if (i > 0 && prev < 0 && left >= 0) ++crossings;
    prev = left;
  }
  EXPECT_NEAR(peak, 0.8 * 0.5, 0.05) << "the clip at volume 0.5";
  // The expected count follows the length really heard: 48000 frames give 440, 47200 give about
  // 433.
  EXPECT_NEAR(crossings, 440 * heard.frames() / 48000.0, 10) << "a 440 Hz tone";
  // Reached only if no ASSERT above returned early, so a failed run can leave its WAV file behind.
  std::filesystem::remove_all(dir);
}
