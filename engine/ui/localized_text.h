#pragma once
// A label whose text is a localization term ("Shared/Continue"), refreshed when the language
// changes. A missing term shows its key.
#include <string>

#include "engine/core/event.h"
#include "engine/serial/document.h"
#include "engine/serial/reflect.h"
#include "engine/ui/graphic.h"

namespace zv::ui {

class LocalizedText : public UIBehaviour {
 public:
  std::string term;
  Ref<Text> target;  // the Text on this object when none
  ZV_FIELDS(term, target)

  void SetTerm(std::string t);
  void Refresh();

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  ListenerId listener_ = 0;
  bool listening_ = false;
};

}  // namespace zv::ui
