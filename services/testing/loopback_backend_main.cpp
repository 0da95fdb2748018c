// The loopback back end as a program, for demos with zvhost: serves a small catalogue and one
// signed-in session on 127.0.0.1 until stdin closes.
//
//   zv_loopback_backend --settings-out /tmp/services.json --session-out /tmp/auth.json
//
// The settings file points the services at this back end (copy it to <data>/settings/); the
// session file holds the session JSON a host puts into "auth". Neither is printed.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "engine/core/files.h"
#include "engine/serial/json_writer.h"
#include "services/testing/loopback_backend.h"

using Zorvet::Core::Api::testing::BackendAvatar;
using Zorvet::Core::Api::testing::BackendItem;
using Zorvet::Core::Api::testing::LoopbackBackend;

namespace {

BackendItem Item(const char* id, const char* category, int cost, int status) {
  BackendItem i;
  i.id = id;
  i.key = std::string(category) + "_" + id;
  i.name = id;
  i.cost = cost;
  i.category = category;
  i.status = status;
  return i;
}

int Usage() {
  std::fprintf(stderr, "usage: zv_loopback_backend [--settings-out FILE] [--session-out FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string settingsOut, sessionOut;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--settings-out") && i + 1 < argc) settingsOut = argv[++i];
    else if (!std::strcmp(argv[i], "--session-out") && i + 1 < argc) sessionOut = argv[++i];
    else return Usage();
  }
  LoopbackBackend backend;
  backend.SetItems({Item("01", "hair", 0, 2), Item("02", "hair", 25, 2), Item("03", "hat", 0, 1),
                    Item("04", "hat", 40, 2), Item("05", "outfit", 0, 2), Item("06", "eyes", 0, 0)});
  backend.SetSession("demo-access", "demo-refresh", "child-1", 60);
  backend.SetRemoteSettings(R"({"Addressables_AvatarCreatorDownloadStrategy":0,"Drawing_MaxZoomLevel":4})");
  if (!backend.Start()) {
    std::fprintf(stderr, "zv_loopback_backend: cannot bind 127.0.0.1\n");
    return 1;
  }
  if (!settingsOut.empty()) {
    zv::json::Writer w(2);
    w.BeginObject();
    w.Key("productionEndpoint"), w.String(backend.BaseUrl());
    w.Key("stagingEndpoint"), w.String(backend.BaseUrl());
    w.Key("remoteConfigUrl"), w.String(backend.BaseUrl() + "/remote-settings");
    w.EndObject();
    if (!zv::files::WriteAtomic(settingsOut, w.Take())) {
      std::fprintf(stderr, "zv_loopback_backend: cannot write %s\n", settingsOut.c_str());
      return 1;
    }
  }
  if (!sessionOut.empty() && !zv::files::WriteAtomic(sessionOut, backend.SessionJson())) {
    std::fprintf(stderr, "zv_loopback_backend: cannot write %s\n", sessionOut.c_str());
    return 1;
  }
  std::printf("%s\n", backend.BaseUrl().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  backend.Stop();
  return 0;
}
