/*
 * Runs a component routine that awaits a real HTTP answer and then a promise that nothing settles,
 * with Engine::Frame driving both waits. The answer depends on the server thread, so that loop
 * polls frames under a real-time limit; the time-out depends only on scaled frame time, so those
 * frames can be counted.
 */
#include "engine/net/net_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "engine/core/object.h"

namespace zv::net {
namespace {

// Awaits an HTTP answer and then a timed-out promise, from a routine of a component.
class Fetcher : public Component {
 public:
  std::string url;
  std::vector<std::string> log;
  Promise<int> never;

  Routine Go() {
    auto& net = engine().Service<NetService>();
    HttpRequest r;
    r.url = url;
    HttpResponse resp = co_await net.http().Fetch(r);
    log.push_back("status " + std::to_string(resp.status) + " " + resp.body);
    try {
      // Nothing settles this promise, so the wait can end only by the deadline's rejection, which
      // co_await throws as an exception.
      co_await WithTimeout(never, 0.5, net.timers());
    } catch (const std::exception& e) {
      log.push_back(e.what());
    }
  }
};

TEST(NetService, RoutinesAwaitRequestsAndTimeoutsOnScaledTime) {
  httplib::Server svr;
  svr.Get("/hi", [](const httplib::Request&, httplib::Response& rs) { rs.set_content("hello", "text/plain"); });
  int port = svr.bind_to_any_port("127.0.0.1");
  std::thread t([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  {
    Engine engine;
    auto* f = engine.CreateObject("Fetcher")->AddComponent<Fetcher>();
    f->url = "http://127.0.0.1:" + std::to_string(port) + "/hi";
    f->StartRoutine(f->Go());
    EXPECT_TRUE(f->log.empty()) << "the answer never arrives inside the call";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (f->log.empty() && std::chrono::steady_clock::now() < until) {
      engine.Frame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(f->log.size(), 1u);
    EXPECT_EQ(f->log[0], "status 200 hello");

    // Paused: the time-out stands still however many frames pass.
    engine.time().timeScale = 0;
    // These frames add up to 10 s, twenty times the deadline, yet count as zero at time scale 0.
    for (int i = 0; i < 100; ++i) engine.Frame(0.1);
    EXPECT_EQ(f->log.size(), 1u);
    engine.time().timeScale = 1;
    // About five frames reach 0.5 s; the limit of 60 only keeps a failure from looping forever.
    for (int i = 0; i < 60 && f->log.size() < 2; ++i) engine.Frame(0.1);
    ASSERT_EQ(f->log.size(), 2u);
    EXPECT_EQ(f->log[1], "timed out after 0.5 s");
  }
  svr.stop();
  t.join();
}

}  // namespace
}  // namespace zv::net
