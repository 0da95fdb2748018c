// The web-image view against a loopback server: decoding, the memory and disk caches, and
// failures that leave the image as it was.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/core/files.h"
#include "engine/ui/graphic.h"
#include "runtime/shell/tests/shell_fixture.h"
#include "runtime/shell/web_image_view.h"

namespace Activities::Core {
namespace {

class WebImageTest : public ::testing::Test {
 protected:
  // The process id and the test name go into the persistent folder, so neither parallel runs nor
  // neighbouring tests find each other's disk cache. TearDown deletes the folder again.
  static zv::EngineConfig Config() {
    zv::EngineConfig c;
    c.dataDir = ZV_SOURCE_DATA_DIR;
    c.persistentDir = (std::filesystem::temp_directory_path() /
                       ("shell-web-" + std::to_string(::getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                          .string();
    return c;
  }
  WebImageTest() : world(Config()) {}
  // The memory cache is static and outlives a fixture, so it is emptied before each test. The
  // handlers and png_ are set before the server thread starts, and the port is known before any
  // address is built from it.
  void SetUp() override {
    WebImageView::ClearMemoryCache();
    png_ = *zv::files::ReadText(std::string(ZV_SOURCE_DATA_DIR) + "/shell/sprites/circle.png");
    // Handlers run on the server's threads while the test body reads the count, which is why hits_
    // is atomic.
    svr_.Get("/pic.png", [this](const httplib::Request&, httplib::Response& rs) {
      ++hits_;
      rs.set_content(png_, "image/png");
    });
    svr_.Get("/broken.png", [](const httplib::Request&, httplib::Response& rs) {
      rs.set_content("not a picture", "image/png");
    });
    svr_.set_keep_alive_max_count(1);  // no idle connection holds up stop()
    port_ = svr_.bind_to_any_port("127.0.0.1");
    // The loop below holds the test back until the server is listening, so the first request can't
    // arrive too early and TearDown has a running server to stop.
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    zv::Object* o = world.engine().CreateObject("Pic");
    image = o->AddComponent<zv::ui::Image>();
    view = o->AddComponent<WebImageView>();
  }
  // stop() makes the listening call return, and only then can join() finish. Without the join,
  // destroying a thread that is still joinable would end the process.
  void TearDown() override {
    svr_.stop();
    thread_.join();
    zv::files::Delete(world.engine().config().persistentDir);
  }
  std::string Url(const char* path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Frames have to keep running for a load to complete, and the short sleep gives the server and
  // workers real time. After 600 rounds it gives up without failing, so the caller's own checks
  // must notice an unfinished load.
  void WaitLoaded() {
    for (int i = 0; i < 600 && view->loading(); ++i) {
      world.Frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  zv::testing::TestWorld world;
  zv::ui::Image* image = nullptr;
  WebImageView* view = nullptr;
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::string png_;
};

// The same address is loaded three times: from the server, from memory and from disk. The sprite
// is set to null before each repeat, so a non-null sprite proves that this very call put it back,
// and the single hit proves the server was asked once.
TEST_F(WebImageTest, LoadsOnceThenServesFromMemoryAndDisk) {
  view->SetImageURL(Url("/pic.png"));
  EXPECT_TRUE(view->loading());
  WaitLoaded();
  ASSERT_NE(image->sprite, nullptr) << view->lastError();
  EXPECT_EQ(image->sprite->texture()->width(), 64);
  EXPECT_TRUE(image->preserveAspect);
  const std::string cached = WebImageView::DiskCachePath(Url("/pic.png"));
  // The file may appear after the image is already shown, so this waits up to 500 times 2 ms,
  // about a second, before checking.
  for (int i = 0; i < 500 && !zv::files::Exists(cached); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(zv::files::Exists(cached));  // written by a worker

  image->SetSprite(nullptr);
  view->SetImageURL(Url("/pic.png"));  // memory: at once
  EXPECT_NE(image->sprite, nullptr);

  // With memory emptied, the disk copy is the one source left that adds no hit.
  WebImageView::ClearMemoryCache();
  image->SetSprite(nullptr);
  view->SetImageURL(Url("/pic.png"));  // disk
  WaitLoaded();
  EXPECT_NE(image->sprite, nullptr);
  EXPECT_EQ(hits_.load(), 1);
}

TEST_F(WebImageTest, FailuresKeepTheImageAndCacheNothing) {
  // The two fail differently: /broken.png is a normal answer whose body can't be decoded, while
  // /missing.png has no handler, so the server answers 404.
  const char* bad[] = {"/broken.png", "/missing.png"};
  for (const char* path : bad) {
    SCOPED_TRACE(path);
    view->SetImageURL(Url(path));
    WaitLoaded();
    EXPECT_EQ(image->sprite, nullptr);
    EXPECT_FALSE(view->lastError().empty());
    EXPECT_FALSE(zv::files::Exists(WebImageView::DiskCachePath(Url(path))));
  }
  // The address is turned down before any loading starts, so the error can be read at once without
  // running frames.
  view->SetImageURL("http://cdn.example.org/pic.png");  // plain http to a remote host
  EXPECT_FALSE(view->loading());
  EXPECT_NE(view->lastError().find("refused"), std::string::npos);
}

// Both requests are started before a frame runs. The 30 extra frames give the /pic.png answer a
// chance to arrive late, when it must not replace the state of the newer address.
TEST_F(WebImageTest, ALaterAddressWinsOverOneStillLoading) {
  view->SetImageURL(Url("/pic.png"));
  view->SetImageURL(Url("/broken.png"));
  WaitLoaded();
  for (int i = 0; i < 30; ++i) world.Frames(1);
  EXPECT_EQ(image->sprite, nullptr);  // the first answer came back too late to be shown
  EXPECT_EQ(view->url(), Url("/broken.png"));
}

}  // namespace
}  // namespace Activities::Core
