#pragma once
// A test world for the services: an engine on a virtual clock, the loopback back end, the
// services installed against it, the host's messages and the log captured.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/device/java/java_bridge.h"
#include "engine/net/net_service.h"
#include "engine/serial/json.h"
#include "runtime/activity_load_params.h"
#include "runtime/engine_api.h"
#include "runtime/native_api.h"
#include "services/auth_service.h"
#include "services/avatar_service.h"
#include "services/headers_helper.h"
#include "services/install_services.h"
#include "services/items_service.h"
#include "services/rest_client.h"
#include "services/service_locator.h"
#include "services/testing/loopback_backend.h"

namespace zvtest {

using namespace Zorvet::Core::Api;
using Activities::Core::ActivityLoadParams;
using Activities::Core::EngineAPI;
using Activities::Core::NativeAPI::kReceiverClass;
using Activities::Core::NativeAPI::kReceiverField;
using Activities::Core::NativeAPI::kReceiverMethod;
using Tarvello::RequestException;
using Tarvello::RequestHelper;
using Tarvello::RestClient;
using LoopbackBackend = ::Zorvet::Core::Api::testing::LoopbackBackend;
using ScriptedReply = ::Zorvet::Core::Api::testing::ScriptedReply;
using BackendItem = ::Zorvet::Core::Api::testing::BackendItem;
using BackendAvatar = ::Zorvet::Core::Api::testing::BackendAvatar;

class ServicesWorld {
 public:
  LoopbackBackend backend;
  std::unique_ptr<zv::Engine> engine;
  std::shared_ptr<zv::CaptureSink> log = std::make_shared<zv::CaptureSink>();
  std::vector<std::string> sent;  // messages to the host, as sent
  std::string root;
  ServiceSettings settings;

  explicit ServicesWorld(const std::function<void(ServiceSettings&)>& tweak = {}) {
    static int counter = 0;
    root = (std::filesystem::temp_directory_path() /
            ("zv_services_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
               .string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/data/resources");
    std::filesystem::create_directories(root + "/persistent");
    std::filesystem::create_directories(root + "/child");
    Write(root + "/data/resources/activities_to_load.json",
          R"({"systemVersion":"7","itemsVersion":"3","activities":[]})");
    if (!backend.Start()) throw std::runtime_error("the loopback back end did not start");
    zv::Log::SetStderr(false);
    zv::Log::AddSink(log);
    zv::EngineConfig cfg;
    cfg.dataDir = root + "/data";
    cfg.persistentDir = root + "/persistent";
    engine = std::make_unique<zv::Engine>(cfg);
    zv::JavaBridge::SetStandIn(kReceiverClass, kReceiverField,
                               std::make_shared<zv::FunctionReceiver>(
                                   kReceiverMethod, [this](const std::string& t) { sent.push_back(t); }));
    settings.productionEndpoint = settings.stagingEndpoint = backend.BaseUrl();
    settings.remoteConfigUrl = backend.BaseUrl() + "/remote-settings";
    settings.retrySecondsDelay = 0.2f;
    settings.requestTimeoutSeconds = 10;  // generous: a loaded or sanitized build answers slowly
    settings.remoteConfigTimeoutSeconds = 10;
    if (tweak) tweak(settings);
    std::string err;
    if (!InstallServices(*engine, settings, &err)) throw std::runtime_error("install: " + err);
    ServiceLocator::Instance().Configure(EndpointType::Staging);
  }

  ~ServicesWorld() {
    engine.reset();
    UninstallServices();
    EngineAPI::Reset();
    zv::JavaBridge::ClearStandIns();
    zv::Log::RemoveSink(log);
    zv::Log::SetStderr(true);
    backend.Stop();
    std::filesystem::remove_all(root);
  }

  static void Write(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  AuthService& auth() { return ServiceLocator::Instance().authService(); }
  AvatarService& avatars() { return ServiceLocator::Instance().avatarService(); }
  ItemsService& items() { return ServiceLocator::Instance().itemsService(); }

  // Load parameters as the bridge derives them, with this session text and child.
  std::shared_ptr<ActivityLoadParams> Params(const std::string& authJson, const std::string& childId = "child-1") {
    auto p = std::make_shared<ActivityLoadParams>();
    p->auth = authJson;
    if (!authJson.empty()) {
      AuthResponse a;
      if (zv::ReadRecord(std::string_view(authJson), a)) p->authResponse = a;
    }
    p->currentChild = Child{};
    p->currentChild->id = childId;
    p->localChildPath = root + "/child";
    return p;
  }
  // The back end's current session, installed as the host would.
  void SignIn(const std::string& childId = "child-1") { auth().SetActivityParams(Params(backend.SessionJson(), childId)); }

  // One frame; while a transfer is in flight the clock waits (up to a limit) for it, so virtual
  // time measures the loop's own waits and not the loopback's latency.
  void Step(double dt = 0.05) {
    auto& http = engine->Service<zv::net::NetService>().http();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (http.ActiveCount() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    engine->Frame(dt);
  }
  // Frames until the predicate holds or `maxSeconds` of virtual time have passed.
  // Worker jobs (files, encoding) take real time, so it also runs for at least a second of it.
  // Scaled time-outs race the loopback back end's real answers: the virtual clock may run at
  // most 20 times ahead of the real one (after a second's start), so a loaded or sanitized
  // build still gets its answers in before the time-outs the test does not expect.
  bool RunUntil(const std::function<bool()>& done, double maxSeconds = 30, double dt = 0.05) {
    const double start = Now(), end = start + maxSeconds;
    const auto realStart = std::chrono::steady_clock::now();
    const auto realEnd = realStart + std::chrono::seconds(1);
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (Now() >= end && now >= realEnd) return false;
      const double real = std::chrono::duration<double>(now - realStart).count();
      if (Now() >= end || Now() - start > 1.0 + 20.0 * real) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      else Step(dt);
      engine->mainQueue().Drain();
    }
    return true;
  }
  template <class P>
  bool Await(const P& p, double maxSeconds = 30, double dt = 0.05) {
    return RunUntil([&] { return !p.IsPending(); }, maxSeconds, dt);
  }
  void Frames(int n, double dt = 0.05) {
    for (int i = 0; i < n; ++i) Step(dt);
  }
  double Now() const { return engine->time().time; }

  // Messages to the host of one action, parsed.
  std::vector<zv::json::Value> Messages(const std::string& action) const {
    std::vector<zv::json::Value> out;
    for (auto& s : sent) {
      auto v = zv::json::Parse(s).value;
      if (v["action"].AsString() == action) out.push_back(v);
    }
    return out;
  }

  static Tarvello::RequestPtr Req(const std::string& url) {
    auto r = std::make_shared<RequestHelper>();
    r->Uri = url;
    return r;
  }
  std::string Url(const std::string& path) const { return backend.BaseUrl() + path; }
};

template <class T>
std::optional<RequestException> ErrorOf(const zv::net::Promise<T>& p) {
  return RequestException::From(p.Error());
}

}  // namespace zvtest
