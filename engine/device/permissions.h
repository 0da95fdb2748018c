#pragma once
// Runtime permissions keyed by the Android names ("android.permission.CAMERA"). On the desktop
// the answers come from configuration: granted, refused, or granted after a delay. Requests
// complete on the main thread, never inside the call that made them.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"

namespace zv {

namespace Permission {
inline constexpr const char* Camera = "android.permission.CAMERA";
inline constexpr const char* Microphone = "android.permission.RECORD_AUDIO";
}  // namespace Permission

enum class PermissionPolicy { Granted, Refused, Delayed };

struct PermissionRule {
  PermissionPolicy policy = PermissionPolicy::Granted;
  double delaySeconds = 0;  // Delayed: granted this long (unscaled) after the request
};

class PermissionService : public EngineService {
 public:
  using Callback = std::function<void(bool granted)>;

  explicit PermissionService(Engine& engine);
  ~PermissionService() override;

  // Rule for one permission; others follow the default (granted unless configured).
  void Set(std::string permission, PermissionRule rule);
  void SetDefault(PermissionRule rule) { default_ = rule; }
  // "android.permission.CAMERA=granted,android.permission.RECORD_AUDIO=refused,
  //  X=delay:1.5" and "*=refused" for the default. False with `error` and nothing changed when a
  // part does not parse.
  bool Configure(std::string_view spec, std::string* error = nullptr);

  // Whether the user has granted it already (a delayed grant counts once it has arrived).
  bool HasUserAuthorized(std::string_view permission) const;
  // Asks; `done` runs on the main thread with the answer. A refusal is remembered, as the
  // system dialog would be, until the configuration changes.
  void Request(const std::string& permission, Callback done);
  size_t pendingCount() const { return pending_.size(); }

 private:
  struct Pending {
    std::string permission;
    double due;
    Callback done;
  };
  PermissionRule RuleFor(std::string_view p) const;
  void Tick();

  Engine& engine_;
  SystemId system_ = 0;
  PermissionRule default_;
  std::map<std::string, PermissionRule, std::less<>> rules_;
  std::map<std::string, bool, std::less<>> answered_;
  std::vector<Pending> pending_;
};

}  // namespace zv
