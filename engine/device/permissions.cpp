/*
 * Answers permission requests from configurable rules. Request only queues; Tick, run by the
 * engine in its MainQueue phase, settles what is due, records the answer and calls back. A
 * recorded answer outranks the rules until Set or a "*" entry in Configure erases it. Delays use
 * unscaled time, so they pass even at time scale 0.
 */
#include "engine/device/permissions.h"

#include <cstdlib>

#include "engine/core/log.h"

namespace zv {

PermissionService::PermissionService(Engine& engine) : engine_(engine) {
  system_ = engine_.AddSystem(Phase::MainQueue, [this] { Tick(); });
}

// The registered system captures this, so it must not outlive the service.
PermissionService::~PermissionService() { engine_.RemoveSystem(system_); }

void PermissionService::Set(std::string permission, PermissionRule rule) {
  // Erasing comes first because the next line moves the name away. Forgetting the old answer lets
  // the new rule take effect.
  answered_.erase(permission);
  rules_[std::move(permission)] = rule;
}

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

bool PermissionService::Configure(std::string_view spec, std::string* error) {
  // Entries are collected first and applied only once the whole text has parsed, so a bad entry
  // changes nothing.
  std::vector<std::pair<std::string, PermissionRule>> parsed;
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  while (!spec.empty()) {
    size_t comma = spec.find(',');
    std::string_view part = Trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    // Stray commas are allowed: "a=granted,,b=refused," gives two entries.
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) return fail("expected name=value in \"" + std::string(part) + "\"");
    std::string name(Trim(part.substr(0, eq)));
    std::string_view value = Trim(part.substr(eq + 1));
    if (name.empty()) return fail("empty permission name");
    PermissionRule rule;
    if (value == "granted") {
      rule.policy = PermissionPolicy::Granted;
    } else if (value == "refused" || value == "denied") {
      rule.policy = PermissionPolicy::Refused;
    } else if (value.rfind("delay:", 0) == 0) {
      std::string num(value.substr(6));
      char* end = nullptr;
      double d = std::strtod(num.c_str(), &end);
      // Written as !(d >= 0) so that NaN fails too. Trailing text such as "5s" is refused, as is
      // anything above 3600 seconds.
      if (num.empty() || *end != '\0' || !(d >= 0) || d > 3600) return fail("bad delay in \"" + std::string(part) + "\"");
      rule.policy = PermissionPolicy::Delayed;
      rule.delaySeconds = d;
    } else {
      return fail("unknown answer \"" + std::string(value) + "\" (granted, refused, delay:SECONDS)");
    }
    parsed.emplace_back(std::move(name), rule);
  }
  for (auto& [name, rule] : parsed) {
    if (name == "*") {
      // Only the fallback changes; permissions with their own rule keep it, wherever "*" stands in
      // the list.
      default_ = rule;
      answered_.clear();
    } else {
      Set(name, rule);
    }
  }
  return true;
}

PermissionRule PermissionService::RuleFor(std::string_view p) const {
  auto it = rules_.find(p);
  return it != rules_.end() ? it->second : default_;
}

bool PermissionService::HasUserAuthorized(std::string_view permission) const {
  auto it = answered_.find(permission);
  if (it != answered_.end()) return it->second;
  // A delayed permission reads as not authorised until a request for it has been answered.
  return RuleFor(permission).policy == PermissionPolicy::Granted;
}

void PermissionService::Request(const std::string& permission, Callback done) {
  PermissionRule rule = RuleFor(permission);
  double now = engine_.time().unscaledTime;
  double due = now;
  auto it = answered_.find(permission);
  // Only a first answer waits: a 2 s delay requested at 10 is due at 12, while a known answer is
  // due at the next Tick.
  if (it == answered_.end() && rule.policy == PermissionPolicy::Delayed) due = now + rule.delaySeconds;
  pending_.push_back({permission, due, std::move(done)});
}

void PermissionService::Tick() {
  if (pending_.empty()) return;
  double now = engine_.time().unscaledTime;
  // Due requests leave pending_ before any callback runs, since a callback may call Request and
  // grow that vector.
  std::vector<Pending> ready;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->due <= now + 1e-9) {
      ready.push_back(std::move(*it));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& p : ready) {
    auto known = answered_.find(p.permission);
    // An earlier answer is reused. Otherwise the rule in force now decides, not the one at request
    // time, and a delayed rule ends as granted.
    bool granted = known != answered_.end() ? known->second
                                            : RuleFor(p.permission).policy != PermissionPolicy::Refused;
    answered_[p.permission] = granted;
    Log::Info("Permission " + p.permission + (granted ? " granted" : " refused"));
    if (p.done) Engine::Guard(nullptr, "permission callback", [&] { p.done(granted); });
  }
}

}  // namespace zv
