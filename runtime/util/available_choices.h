#pragma once
// The options of a choice: content data read by the choice tool.
#include <string>
#include <vector>

#include "engine/audio/audio_clip.h"
#include "engine/render/sprite.h"

namespace Activities::Core {

struct AvailableChoice {
  std::string id;
  std::string displayName;
  zv::SpritePtr previewSprite;
  zv::ClipPtr previewSound;
};

class AvailableChoices {
 public:
  std::vector<AvailableChoice> availableChoices;
  int GetNumChoices() const { return static_cast<int>(availableChoices.size()); }
  // The entry at index modulo the count; none when there are no entries.
  const AvailableChoice* GetChoice(int index) const {
    int n = GetNumChoices();
    if (n == 0) return nullptr;
    int i = ((index % n) + n) % n;
    return &availableChoices[static_cast<size_t>(i)];
  }
};

}  // namespace Activities::Core
