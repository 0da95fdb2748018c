/*
 * Loads a shell document from the data folder and instantiates it in the running engine. Awake
 * first starts loading the term tables, then calls Install and keeps references to the roots it
 * returns. The two steps fail separately: a refused terms folder is logged and the document is
 * still installed, while a failed install is logged and adds nothing to installed_.
 */
#include "runtime/shell/shell_installer.h"

#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/localization/localization.h"
#include "engine/ui/localized_text.h"
#include "runtime/shell/intro.h"
#include "runtime/shell/page_select.h"

namespace Activities::Core {

zv::DocumentResult ShellInstaller::Install(zv::Engine& engine, const std::string& relativePath) {
  zv::DocumentResult r;
  // An empty dataDir stands for the current folder. A refused path returns here with the reason,
  // before any template is loaded.
  auto path = zv::files::SafeJoin(engine.config().dataDir.empty() ? "." : engine.config().dataDir, relativePath);
  if (!path) {
    r.error = "shell document outside the data folder: " + relativePath;
    return r;
  }
  std::string err;
  zv::AssetHandle<zv::DocumentTemplate> t = zv::LoadTemplate(*path, &err);
  if (!t) {
    r.error = err;
    return r;
  }
  return zv::Instantiate(engine, *t);
}

void ShellInstaller::Awake() {
  if (!terms.empty()) {
    auto folder = zv::files::SafeJoin(engine().config().dataDir.empty() ? "." : engine().config().dataDir, terms);
    if (folder) {
      // The callback captures the engine pointer and not this component, so it touches no member
      // of the installer when it runs later.
      zv::Engine* e = &engine();
      // Texts shown before the tables arrive read their keys; they are read again once loaded.
      e->Service<zv::Localization>().LoadFolderAsync(*folder, [e](int) {
        for (auto* t : e->FindObjectsOfType<zv::ui::LocalizedText>(true)) t->Refresh();
        for (auto* i : e->FindObjectsOfType<Intro>(true)) i->RefreshTerms();
        for (auto* p : e->FindObjectsOfType<PageSelect>(true)) p->RefreshTerms();
      });
    } else {
      zv::Log::Error("ShellInstaller: terms outside the data folder: " + terms);
    }
  }
  zv::DocumentResult r = Install(engine(), document);
  if (!r) {
    zv::Log::Error("ShellInstaller: " + r.error);
    return;
  }
  for (auto* o : r.roots) installed_.emplace_back(o);
}

}  // namespace Activities::Core
