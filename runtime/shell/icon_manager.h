#pragma once
// The icon table: sprite and rotation of each shell icon. A button's icon is the first image
// below the button's own object.
#include <vector>

#include "engine/render/sprite.h"
#include "engine/serial/document.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "runtime/util/singleton.h"

namespace Activities::Core {

enum class Icon : int {
  Close = 0, Favorited, Undo, LeftArrow, RightArrow, UpArrow, DownArrow, Refresh, NotFavorited, Info, Save, Text,
  NoText, Camera, Microphone, VideoCamera, VideoRecord, Play, View, Redo, Trash, Question, Pause, Flash, ShareMoment,
  SaveMoment
};

struct IconData {
  Icon icon = Icon::Close;
  zv::SpritePtr iconSprite;
  float rotation = 0;
  ZV_FIELDS(icon, iconSprite, rotation)
};

class IconManager : public Singleton<IconManager> {
 public:
  std::vector<IconData> iconDatas;
  ZV_FIELDS(iconDatas)

  // The icon's entry, else the first entry; none for an empty table.
  const IconData* GetIconData(Icon icon) const;
  void SetButtonIcon(zv::ui::Button* button, Icon icon) const;
  void SetButtonIconColor(zv::ui::Button* button, zv::Color color) const;
  // The first image among the button's descendants (not on the button's own object).
  static zv::ui::Image* ButtonIcon(zv::ui::Button* button);
};

}  // namespace Activities::Core
