/*
 * Looks up an icon's sprite and rotation in a table and applies them to the image below a button,
 * doing nothing if the button, its image or the entry is missing.
 */
#include "runtime/shell/icon_manager.h"

#include "runtime/util/helpers.h"

namespace Activities::Core {

// With duplicate entries the first match wins. The result points into iconDatas, so don't keep it
// across changes to that vector.
const IconData* IconManager::GetIconData(Icon icon) const {
  for (auto& d : iconDatas)
    if (d.icon == icon) return &d;
  if (iconDatas.empty()) {
    zv::Log::Error("IconManager: the icon table is empty");
    return nullptr;
  }
  return &iconDatas.front();
}

zv::ui::Image* IconManager::ButtonIcon(zv::ui::Button* button) {
  if (!button) return nullptr;
  auto images = Helpers::GetComponentsOnlyInChildren<zv::ui::Image>(button->transform());
  return images.empty() ? nullptr : images.front();
}

void IconManager::SetButtonIcon(zv::ui::Button* button, Icon icon) const {
  zv::ui::Image* img = ButtonIcon(button);
  const IconData* d = GetIconData(icon);
  if (!img || !d) return;
  img->SetSprite(d->iconSprite);
  zv::Vec3 e = img->transform().localEulerAngles();
  // Just z comes from the table, and it is set outright, so repeated calls don't add up.
  img->transform().SetLocalEulerAngles({e.x, e.y, d->rotation});
}

void IconManager::SetButtonIconColor(zv::ui::Button* button, zv::Color color) const {
  if (zv::ui::Image* img = ButtonIcon(button)) img->SetColor(color);
}

}  // namespace Activities::Core
