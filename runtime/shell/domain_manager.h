/*
 * Holds the lookup tables that give shell controls their look by learning domain. The singleton
 * keeps one table for domains and one for sub-domains, and small getters pick a single value out
 * of the matching entry. The setters apply such a value to a control, so callers need only a
 * domain and a target. CurrentDomain supplies the domain and works without the manager.
 */
#pragma once
// The domain table: the colours and button sprite every shell button takes from the running
// activity's learning domain.
#include <string>
#include <vector>

#include "engine/render/sprite.h"
#include "engine/serial/document.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "runtime/activity.h"
#include "runtime/shell/icon_manager.h"
#include "runtime/util/singleton.h"

namespace Activities::Core {

// Values count up from 0, so EmotionExpression is 3 and CognitiveFlexibility 8. Inserting a name
// in the middle shifts those after it and changes the meaning of any number already stored; add
// new ones at the end.
enum class ActivitySubDomain : int {
  PerspectiveTaking = 0, ProsocialSkills, ProblemSolving, EmotionExpression, EmotionKnowledge, EmotionRegulation,
  AttentionControl, InhibitoryControl, CognitiveFlexibility
};

struct ActivitySubDomainData {
  ActivitySubDomain subDomain = ActivitySubDomain::PerspectiveTaking;
  std::string subDomainName;
  ZV_FIELDS(subDomain, subDomainName)
};

struct ActivityDomainData {
  ActivityDomain domain = ActivityDomain::Social;
  std::string domainName;
  // White is the neutral tint, so an entry without a colour leaves graphics untinted.
  zv::Color domainColor = zv::Color::White();
  zv::Color domainBgColor = zv::Color::White();
  zv::SpritePtr domainButtonSprite;
  // Not consulted by GetActivitySubDomainData, which searches the manager's own
  // activitySubDomainDatas.
  std::vector<ActivitySubDomainData> subDomainDatas;
  ZV_FIELDS(domain, domainName, domainColor, domainBgColor, domainButtonSprite, subDomainDatas)
};

class DomainManager : public Singleton<DomainManager> {
 public:
  zv::SpritePtr activeButtonSprite;
  zv::Color inactiveButtonIconColor = zv::Color::White();
  // Order matters: the first entry also stands in for any domain that is missing.
  std::vector<ActivityDomainData> activityDomainDatas;
  std::vector<ActivitySubDomainData> activitySubDomainDatas;
  ZV_FIELDS(activeButtonSprite, inactiveButtonIconColor, activityDomainDatas, activitySubDomainDatas)

  // The entry for the key, else the first entry; an empty table gives a default entry (logged).
  const ActivityDomainData& GetActivityDomainData(ActivityDomain domain) const;
  const ActivitySubDomainData& GetActivitySubDomainData(ActivitySubDomain subDomain) const;
  // These getters return copies, which stay valid if the table changes later, unlike the
  // references above. An unknown key gives the first entry's value, so a plausible colour or name
  // does not prove that the key exists.
  zv::Color GetDomainColor(ActivityDomain d) const { return GetActivityDomainData(d).domainColor; }
  zv::Color GetDomainBgColor(ActivityDomain d) const { return GetActivityDomainData(d).domainBgColor; }
  std::string GetDomainName(ActivityDomain d) const { return GetActivityDomainData(d).domainName; }
  zv::SpritePtr GetDomainButtonSprite(ActivityDomain d) const { return GetActivityDomainData(d).domainButtonSprite; }
  std::string GetSubDomainName(ActivitySubDomain s) const { return GetActivitySubDomainData(s).subDomainName; }

  void SetDomainColor(ActivityDomain d, zv::ui::Graphic* imageOrText) const;
  // Colours the Image on the button's own object, and does nothing if there is none. The overload
  // above takes the graphic to colour directly.
  void SetDomainColor(ActivityDomain d, zv::ui::Button* button) const;
  void SetDomainBgColor(ActivityDomain d, zv::ui::Image* image) const;
  void SetDomainButtonSprite(ActivityDomain d, zv::ui::Button* button) const;
  void SetDomainActiveButton(ActivityDomain d, zv::ui::Button* button, bool isActive) const;
  // Picks the icon for the state first, then hands over to the shorter overload for sprite and
  // icon colour.
  void SetDomainActiveButton(ActivityDomain d, zv::ui::Button* button, Icon activeIcon, Icon inactiveIcon,
                             bool isActive, bool colorActiveIcon) const;
};

// The running activity's domain (Social when there is none).
ActivityDomain CurrentDomain(Activity* a);

}  // namespace Activities::Core
