/*
 * Wraps one HostApp in an opaque handle behind plain C functions. Create publishes the handle in
 * g_engine only once the app has started, and destroy clears it, which is what limits the process
 * to one engine. The other calls ignore a null handle.
 */
#include "host/capi/zvengine.h"

#include <cstring>
#include <memory>
#include <string>

#include "engine/core/log.h"
#include "host/host_app.h"

struct zv_engine {
  std::unique_ptr<zvhost::HostApp> app;
};

namespace {
zv_engine* g_engine = nullptr;

// Truncates to fit and always terminates: with n = 8, "an engine exists already" becomes "an engi"
// plus the zero byte.
void WriteError(char* out, size_t n, const std::string& text) {
  if (!out || n == 0) return;
  size_t k = std::min(n - 1, text.size());
  std::memcpy(out, text.data(), k);
  out[k] = 0;
}
}  // namespace

extern "C" zv_engine* zv_engine_create(const char* config_json, char* error, size_t error_size) {
  if (g_engine) {
    WriteError(error, error_size, "an engine exists already");
    return nullptr;
  }
  zvhost::HostConfig cfg;
  std::string err;
  // A null or empty string skips parsing and keeps the defaults.
  if (config_json && *config_json && !cfg.FromJson(config_json, &err)) {
    WriteError(error, error_size, "bad configuration: " + err);
    return nullptr;
  }
  cfg.FillDefaults("");
  // A C caller cannot handle C++ exceptions, so those derived from std::exception become error
  // text here.
  try {
    auto e = std::make_unique<zv_engine>();
    e->app = std::make_unique<zvhost::HostApp>(cfg);
    // On failure the unique_ptr destroys the app, whose destructor undoes the partial start.
    if (!e->app->Start(&err)) {
      WriteError(error, error_size, err);
      return nullptr;
    }
    g_engine = e.release();
    return g_engine;
  } catch (const std::exception& ex) {
    WriteError(error, error_size, ex.what());
    return nullptr;
  }
}

extern "C" void zv_engine_receive_notification(zv_engine* e, const char* json) {
  if (e && e->app && json) e->app->ReceiveNotification(json);
}

extern "C" void zv_engine_frame(zv_engine* e, double dt) {
  if (e && e->app) e->app->Frame(dt);
}

extern "C" void zv_engine_set_receiver(zv_engine* e, zv_receiver_fn fn, void* user) {
  if (!e || !e->app) return;
  if (!fn) {
    e->app->SetReceiver(nullptr);
    return;
  }
  // The text pointer is valid only during the call; user is kept as given and must outlive the
  // receiver.
  e->app->SetReceiver([fn, user](const std::string& text) { fn(text.c_str(), user); });
}

extern "C" void zv_engine_destroy(zv_engine* e) {
  if (!e) return;
  if (e == g_engine) g_engine = nullptr;
  delete e;
}
