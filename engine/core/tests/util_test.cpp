/*
 * Tests the small core helpers: path and file functions, log redaction, events, the main-thread
 * queue, time formatting and stored preferences. Tests that touch the disk work in their own
 * directories under the system's temporary path and clear what an earlier run may have left.
 * Several are tables of inputs with the expected answer, where the refused or broken inputs matter
 * as much as the good ones.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/event.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/core/main_queue.h"
#include "engine/core/prefs.h"
#include "engine/core/time.h"

using namespace zv;

TEST(FilesTest, SafeJoinRefusesEscapes) {
  auto base = std::filesystem::temp_directory_path() / "zv_safejoin";
  std::filesystem::create_directories(base / "inner");
  // A link left by an earlier run would make creating it again fail.
  std::filesystem::remove(base / "link");
  std::filesystem::create_directory_symlink("/", base / "link");
  struct Case { const char* rel; bool ok; };
  // The link case contains no "..", so checking the text alone is not enough: symbolic links have
  // to be resolved too. "inner/../../x" passes through a real directory before it leaves the base.
  for (Case c : {Case{"a.png", true}, Case{"inner/b.json", true}, Case{"../x", false},
                 Case{"inner/../../x", false}, Case{"/etc/passwd", false}, Case{"", false},
                 Case{"link/etc/passwd", false}, Case{"a\\..\\b", false}}) {
    EXPECT_EQ(files::SafeJoin(base.string(), c.rel).has_value(), c.ok) << c.rel;
  }
}

TEST(FilesTest, SafeSegmentAndJoin) {
  struct Case { const char* name; bool ok; };
  for (Case c : {Case{"module-1", true}, Case{"..", false}, Case{".", false}, Case{"a/b", false},
                 Case{"", false}, Case{"x\ny", false}, Case{"tab\t", false}}) {
    EXPECT_EQ(files::IsSafeSegment(c.name), c.ok) << c.name;
  }
  EXPECT_EQ(files::Join("", "b"), "b");
  EXPECT_EQ(files::Join("a", ""), "a");
  EXPECT_EQ(files::Join("a/", "/b"), "a/b");
}

TEST(FilesTest, AtomicWriteReplacesAndLeavesNoTemp) {
  auto dir = std::filesystem::temp_directory_path() / "zv_atomic";
  std::filesystem::remove_all(dir);
  std::string path = (dir / "sub" / "f.txt").string();
  // Neither dir nor sub exists here, so the write has to create the parent directories.
  ASSERT_TRUE(files::WriteAtomic(path, std::string_view("one")));
  ASSERT_TRUE(files::WriteAtomic(path, std::string_view("two")));
  EXPECT_EQ(*files::ReadText(path), "two");
  EXPECT_EQ(files::List((dir / "sub").string()), std::vector<std::string>{"f.txt"});
  // f.txt is a regular file and cannot act as a directory; the failure must come back as false.
  EXPECT_FALSE(files::WriteAtomic((dir / "sub" / "f.txt" / "x").string(), std::string_view("no")));
}

TEST(LogTest, RedactsJsonMemberEvenInBrokenText) {
  struct Case { std::string in; std::string mustNotContain; bool ok; };
  // The member's value may be a string holding escaped JSON, an object, or text cut off midway.
  // The cut-off case returns false yet must still lose the secret. In the last case "auth" first
  // appears as a value, which must not be mistaken for the member name.
  std::vector<Case> cases = {
      {R"({"action":"LoadActivity","auth":"{\"access_token\":\"SECRET\"}"})", "SECRET", true},
      {R"({"auth": {"access_token": "SECRET", "n": [1,2]}, "x": 1})", "SECRET", true},
      {R"({"auth":"{\"access_token\":\"SECRET)", "SECRET", false},
      {R"({"other":"auth","auth" : "SECRET"})", "SECRET", true},
  };
  for (auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(Log::RedactJsonMember(s, "auth"), c.ok) << c.in;
    EXPECT_EQ(s.find(c.mustNotContain), std::string::npos) << s;
    EXPECT_NE(s.find("<redacted>"), std::string::npos) << s;
  }
  std::string plain = R"({"a":"auth"})";
  // No member has that name, so the call succeeds and leaves the text unchanged.
  EXPECT_TRUE(Log::RedactJsonMember(plain, "auth"));
  EXPECT_EQ(plain, R"({"a":"auth"})");
}

TEST(EventTest, ChangesDuringDispatchAreSafe) {
  Event<int> ev;
  std::vector<std::string> calls;
  // Declared ahead of the first listener, which captures it by reference and reads the id only at
  // dispatch.
  ListenerId second = 0;
  ev.Add([&](int v) {
    calls.push_back("first " + std::to_string(v));
    ev.Remove(second);
    ev.Add([&](int) { calls.push_back("added"); });
  });
  second = ev.Add([&](int) { calls.push_back("second"); });
  ev(1);
  // A listener removed during dispatch is skipped, and one added during dispatch waits for the
  // next event.
  EXPECT_EQ(calls, std::vector<std::string>{"first 1"});
  // This dispatch removes the same id a second time, which must do no harm.
  ev(2);
  EXPECT_EQ(calls.back(), "added");
}

TEST(MainQueueTest, WorkPostedFromWorkersRunsOnDrain) {
  MainQueue q;
  WorkerPool pool(2);
  std::atomic<int> done{0};
  // A plain int is enough because only Drain, on this thread, runs the increments; done is atomic
  // because the workers change it.
  int ran = 0;
  for (int i = 0; i < 50; ++i)
    pool.Submit([&] {
      ++done;
      q.Post([&] { ++ran; });
    });
  // Waits until all 50 jobs have posted, so a single Drain sees all of them.
  pool.WaitIdle();
  EXPECT_EQ(ran, 0) << "nothing runs until the main thread drains";
  q.Drain();
  EXPECT_EQ(ran, 50);
}

TEST(TimeFormatTest, Pattern) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900; tm.tm_mon = 0; tm.tm_mday = 2; tm.tm_hour = 3; tm.tm_min = 4; tm.tm_sec = 5;
  // -1 lets mktime work out daylight saving itself. Building the time from local fields makes the
  // expected text independent of the machine's time zone.
  tm.tm_isdst = -1;
  auto tp = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(7);
  EXPECT_EQ(FormatTime("yyyy-MM-dd_HH-mm-ss-fff", tp), "2026-01-02_03-04-05-007");
}

TEST(PrefsTest, ValuesSurviveAReloadAndABrokenFileStartsEmpty) {
  auto dir = std::filesystem::temp_directory_path() / ("zv_prefs_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::string file = (dir / "prefs.json").string();
  Prefs::SetFile(file);
  Prefs::SetInt("Modules/Story", 1);
  Prefs::SetFloat("DontLetGo_LongestHeld", 12.5f);
  Prefs::SetString("name", "quote \" and \\ backslash");
  // Reading the file again proves the values reached the disk and not just memory.
  Prefs::Reload();
  EXPECT_EQ(Prefs::GetInt("Modules/Story"), 1);
  EXPECT_FLOAT_EQ(Prefs::GetFloat("DontLetGo_LongestHeld"), 12.5f);
  EXPECT_EQ(Prefs::GetString("name"), "quote \" and \\ backslash");
  EXPECT_EQ(Prefs::GetInt("missing", 7), 7);
  EXPECT_EQ(Prefs::GetInt("name", 3), 3) << "a value of another type reads as the default";
  Prefs::DeleteAll();
  Prefs::Reload();
  EXPECT_FALSE(Prefs::HasKey("Modules/Story"));
  ASSERT_TRUE(files::WriteAtomic(file, std::string_view("{not json")));
  Log::SetStderr(false);
  Prefs::Reload();
  EXPECT_FALSE(Prefs::HasKey("anything"));
  Prefs::SetInt("fresh", 2);  // writing replaces the broken file
  Prefs::Reload();
  EXPECT_EQ(Prefs::GetInt("fresh"), 2);
  Log::SetStderr(true);
  Prefs::SetFile("");
  std::filesystem::remove_all(dir);
}
