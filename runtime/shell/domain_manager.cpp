/*
 * Looks up the current domain's colours and sprites and applies them to buttons and graphics. The
 * setters get their values through the getters, which rest on one linear search with a fallback,
 * so a missing entry still yields something to draw. Null targets are skipped, so callers can pass
 * optional UI parts straight in.
 */
#include "runtime/shell/domain_manager.h"

#include "runtime/activities_manager.h"

namespace Activities::Core {

namespace {
// The first match wins, so a later duplicate key is never reached. A table holding A and B returns
// A when asked for C, without logging. The result refers into the table, so it must not be kept
// across a change to that table.
template <class E, class K>
const E& Lookup(const std::vector<E>& table, K key, K E::*member, const char* what) {
  for (auto& e : table)
    if (e.*member == key) return e;
  if (!table.empty()) return table.front();
  // Static, so the returned reference outlives the call; each entry type has its own.
  static const E empty{};
  zv::Log::Error(std::string("DomainManager: the ") + what + " table is empty");
  return empty;
}
zv::ui::Image* OwnImage(zv::ui::Button* b) { return b ? b->GetComponent<zv::ui::Image>() : nullptr; }
zv::ui::Image* TargetImage(zv::ui::Button* b) {
  if (!b) return nullptr;
  // Prefers the image the button names as its graphic, which may sit on another object. The cast
  // yields null for a missing or non-image graphic, and the button's own image is used then.
  if (auto* img = dynamic_cast<zv::ui::Image*>(b->graphic())) return img;
  return OwnImage(b);
}
}  // namespace

ActivityDomain CurrentDomain(Activity* a) { return a ? a->activityDomain : ActivityDomain::Social; }

const ActivityDomainData& DomainManager::GetActivityDomainData(ActivityDomain domain) const {
  return Lookup(activityDomainDatas, domain, &ActivityDomainData::domain, "domain");
}
const ActivitySubDomainData& DomainManager::GetActivitySubDomainData(ActivitySubDomain s) const {
  return Lookup(activitySubDomainDatas, s, &ActivitySubDomainData::subDomain, "sub-domain");
}

void DomainManager::SetDomainColor(ActivityDomain d, zv::ui::Graphic* g) const {
  if (g) g->SetColor(GetDomainColor(d));
}
void DomainManager::SetDomainColor(ActivityDomain d, zv::ui::Button* button) const {
  if (auto* img = OwnImage(button)) img->SetColor(GetDomainColor(d));
}
void DomainManager::SetDomainBgColor(ActivityDomain d, zv::ui::Image* image) const {
  if (image) image->SetColor(GetDomainBgColor(d));
}
void DomainManager::SetDomainButtonSprite(ActivityDomain d, zv::ui::Button* button) const {
  zv::ui::Image* img = OwnImage(button);
  if (!img) return;
  // White leaves the sprite's own colours unchanged, where an earlier tint would otherwise colour
  // it.
  img->SetColor(zv::Color::White());
  img->SetSprite(GetDomainButtonSprite(d));
}

// The two states swap roles: an active button has the shared sprite and an icon in the domain
// colour, an inactive one the domain sprite and the shared icon colour.
void DomainManager::SetDomainActiveButton(ActivityDomain d, zv::ui::Button* button, bool isActive) const {
  if (!button) return;
  IconManager* icons = IconManager::InstanceOrNull();
  if (isActive) {
    if (auto* img = TargetImage(button)) img->SetSprite(activeButtonSprite);
    if (icons) icons->SetButtonIconColor(button, GetDomainColor(d));
  } else {
    SetDomainButtonSprite(d, button);
    if (icons) icons->SetButtonIconColor(button, inactiveButtonIconColor);
  }
}

void DomainManager::SetDomainActiveButton(ActivityDomain d, zv::ui::Button* button, Icon activeIcon,
                                          Icon inactiveIcon, bool isActive, bool /*colorActiveIcon*/) const {
  if (!button) return;
  if (IconManager* icons = IconManager::InstanceOrNull()) icons->SetButtonIcon(button, isActive ? activeIcon : inactiveIcon);
  SetDomainActiveButton(d, button, isActive);
}

}  // namespace Activities::Core
