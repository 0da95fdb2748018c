/*
 * Looks up a term in the Localization service and writes the result into a Text, doing so again at
 * each language change while the component is enabled.
 */
#include "engine/ui/localized_text.h"

#include "engine/localization/localization.h"

namespace zv::ui {

void LocalizedText::SetTerm(std::string t) {
  term = std::move(t);
  Refresh();
}

void LocalizedText::Refresh() {
  Text* t = target ? target.get() : GetComponent<Text>();
  if (!t || term.empty()) return;
  t->text = engine().Service<Localization>().Get(term);
}

void LocalizedText::OnEnable() {
  auto& loc = engine().Service<Localization>();
  listener_ = loc.onLanguageChanged.Add([this] { Refresh(); });
  listening_ = true;
  Refresh();
}

void LocalizedText::OnDisable() {
  if (!listening_) return;
  // FindService may give null here; then only the flag is cleared.
  if (auto* loc = engine().FindService<Localization>()) loc->onLanguageChanged.Remove(listener_);
  listening_ = false;
}

}  // namespace zv::ui
